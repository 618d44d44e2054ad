// Our baseline JPEG encoder against libjpeg-turbo (tjCompress2) on the corpus screens, same
// quality (80) and 4:2:0 subsampling, in the same run. The height is cut to 1072 because our
// encoder takes multiples of 16 (the atlas always is).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "corpus_png.hpp"
#include "codec/jpeg_encoder.hpp"

namespace {

using zanur::bench::CorpusImage;

const char* const screens[] = {"terminal.png", "webpage.png", "photo.png"};

CorpusImage screen(int which) {
    static CorpusImage cache[3];
    if (cache[which].rgba.empty()) {
        const CorpusImage full = zanur::bench::load_corpus_png(screens[which]);
        if (!full.rgba.empty()) cache[which] = zanur::bench::crop(full, 1920, 1072);
    }
    return cache[which];
}

void ours(benchmark::State& state) {
    const CorpusImage img = screen(static_cast<int>(state.range(0)));
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = zanur::codec::jpeg_encode(img.rgba, img.width, img.height, 80);
        bytes = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetLabel(screens[state.range(0)]);
    state.counters["bytes"] = double(bytes);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(img.width) * img.height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void turbo(benchmark::State& state) {
    const CorpusImage img = screen(static_cast<int>(state.range(0)));
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    tjhandle h = tjInitCompress();
    unsigned long cap = tjBufSize(int(img.width), int(img.height), TJSAMP_420);
    unsigned char* buf = tjAlloc(int(cap));
    unsigned long size = 0;
    for (auto _ : state) {
        size = cap;
        if (tjCompress2(h, img.rgba.data(), int(img.width), 0, int(img.height), TJPF_RGBA, &buf, &size, TJSAMP_420,
                        80, TJFLAG_NOREALLOC) != 0)
            return state.SkipWithError(tjGetErrorStr2(h));
        benchmark::DoNotOptimize(buf);
    }
    tjFree(buf);
    tjDestroy(h);
    state.SetLabel(screens[state.range(0)]);
    state.counters["bytes"] = double(size);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(img.width) * img.height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(ours)->Name("jpeg/ours_q80")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(turbo)->Name("jpeg/libjpeg-turbo_q80")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

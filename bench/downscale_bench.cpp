// Area-average down-scaling 1920×1080 -> 960×540, -> 1280×720 and -> 1600×900 against libyuv's
// box filter, in the same run.
#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>

#include "corpus_png.hpp"
#include "codec/scale.hpp"

namespace {

const zanur::bench::CorpusImage& webpage() {
    static const auto img = zanur::bench::load_corpus_png("webpage.png");
    return img;
}

void ours(benchmark::State& state) {
    const auto& img = webpage();
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    for (auto _ : state) {
        auto out = zanur::codec::downscale_rgba_area(img.rgba, img.width, img.height, 960);
        benchmark::DoNotOptimize(out->pixels.data());
    }
}

void ours_two_thirds(benchmark::State& state) {
    const auto& img = webpage();
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    for (auto _ : state) {
        auto out = zanur::codec::downscale_rgba_area(img.rgba, img.width, img.height, 1280);
        benchmark::DoNotOptimize(out->pixels.data());
    }
}

void yuv_box(benchmark::State& state) {
    const auto& img = webpage();
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    for (auto _ : state) {
        // Same work as ours: a fresh output buffer per frame.
        std::vector<std::uint8_t> out(960 * 540 * 4);
        libyuv::ARGBScale(img.rgba.data(), int(img.width) * 4, int(img.width), int(img.height), out.data(), 960 * 4,
                          960, 540, libyuv::kFilterBox);
        benchmark::DoNotOptimize(out.data());
    }
}

void yuv_box_two_thirds(benchmark::State& state) {
    const auto& img = webpage();
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    for (auto _ : state) {
        std::vector<std::uint8_t> out(1280 * 720 * 4);
        libyuv::ARGBScale(img.rgba.data(), int(img.width) * 4, int(img.width), int(img.height), out.data(), 1280 * 4,
                          1280, 720, libyuv::kFilterBox);
        benchmark::DoNotOptimize(out.data());
    }
}

// A ratio without a kernel of its own (1920 -> 1600, 1.2:1): the general block averager.
void ours_general(benchmark::State& state) {
    const auto& img = webpage();
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    for (auto _ : state) {
        auto out = zanur::codec::downscale_rgba_area(img.rgba, img.width, img.height, 1600);
        benchmark::DoNotOptimize(out->pixels.data());
    }
}

void yuv_box_general(benchmark::State& state) {
    const auto& img = webpage();
    if (img.rgba.empty()) return state.SkipWithError("corpus missing");
    for (auto _ : state) {
        std::vector<std::uint8_t> out(1600 * 900 * 4);
        libyuv::ARGBScale(img.rgba.data(), int(img.width) * 4, int(img.width), int(img.height), out.data(), 1600 * 4,
                          1600, 900, libyuv::kFilterBox);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(ours)->Name("downscale/ours_1920x1080_to_960")->Unit(benchmark::kMicrosecond);
BENCHMARK(yuv_box)->Name("downscale/libyuv_box_1920x1080_to_960")->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_two_thirds)->Name("downscale/ours_1920x1080_to_1280")->Unit(benchmark::kMicrosecond);
BENCHMARK(yuv_box_two_thirds)->Name("downscale/libyuv_box_1920x1080_to_1280")->Unit(benchmark::kMicrosecond);
BENCHMARK(ours_general)->Name("downscale/ours_1920x1080_to_1600")->Unit(benchmark::kMicrosecond);
BENCHMARK(yuv_box_general)->Name("downscale/libyuv_box_1920x1080_to_1600")->Unit(benchmark::kMicrosecond);

}  // namespace

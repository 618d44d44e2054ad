// Pixel conversion throughput on the real screens of the corpus, against libyuv's
// equivalents measured in the same run.
#include "platform/capture/pixels.hpp"

#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};

const Image& corpus_screen() {
    static const Image image = [] {
        Image img;
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        const std::string path = std::string(ZANUR_CORPUS_DIR) + "/webpage.png";
        if (!png_image_begin_read_from_file(&png, path.c_str())) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        png.format = PNG_FORMAT_BGRA;
        img.width = png.width;
        img.height = png.height;
        img.bgra.resize(PNG_IMAGE_SIZE(png));
        png_image_finish_read(&png, nullptr, img.bgra.data(), 0, nullptr);
        return img;
    }();
    return image;
}

void BM_BgraToRgba(benchmark::State& state) {
    const Image& img = corpus_screen();
    std::vector<std::uint8_t> out(img.bgra.size());
    for (auto _ : state) {
        zanur::capture::bgra_to_rgba_into(img.bgra.data(), img.bgra.size(), img.width * 4, img.width, img.height,
                                         out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * img.width * img.height);
    state.SetBytesProcessed(state.iterations() * img.bgra.size());
}
BENCHMARK(BM_BgraToRgba);

void BM_BgraToRgba_libyuv(benchmark::State& state) {
    const Image& img = corpus_screen();
    std::vector<std::uint8_t> out(img.bgra.size());
    const int stride = static_cast<int>(img.width * 4);
    for (auto _ : state) {
        // libyuv's "ARGB" is B,G,R,A in memory and its "ABGR" is R,G,B,A.
        libyuv::ARGBToABGR(img.bgra.data(), stride, out.data(), stride, img.width, img.height);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * img.width * img.height);
    state.SetBytesProcessed(state.iterations() * img.bgra.size());
}
BENCHMARK(BM_BgraToRgba_libyuv);

// Arguments: target width, target height, rotation.
void BM_Resample(benchmark::State& state) {
    const Image& img = corpus_screen();
    const auto tw = static_cast<std::uint32_t>(state.range(0));
    const auto th = static_cast<std::uint32_t>(state.range(1));
    const auto rot = static_cast<std::uint8_t>(state.range(2));
    std::vector<std::uint8_t> out(std::size_t{tw} * th * 4);
    for (auto _ : state) {
        const bool ok = zanur::capture::resample(img.bgra.data(), img.bgra.size(), img.width * 4, img.width,
                                                img.height, rot, tw, th, out.data(), out.size());
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * img.width * img.height);
}
BENCHMARK(BM_Resample)
    ->Args({1920, 1080, 0})
    ->Args({1280, 720, 0})
    ->Args({960, 540, 0})
    ->Args({1600, 900, 0})
    ->Args({720, 1280, 1});

void BM_Resample_libyuvBox(benchmark::State& state) {
    const Image& img = corpus_screen();
    const auto tw = static_cast<int>(state.range(0));
    const auto th = static_cast<int>(state.range(1));
    std::vector<std::uint8_t> out(std::size_t(tw) * th * 4);
    for (auto _ : state) {
        libyuv::ARGBScale(img.bgra.data(), img.width * 4, img.width, img.height, out.data(), tw * 4, tw, th,
                          libyuv::kFilterBox);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * img.width * img.height);
}
BENCHMARK(BM_Resample_libyuvBox)->Args({1280, 720, 0})->Args({960, 540, 0})->Args({1600, 900, 0});

}  // namespace

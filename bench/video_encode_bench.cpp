// Video encoders at 1080p on the synthetic desktop scene: our BT.709 RGB to 4:4:4 conversion
// against libyuv's ARGBToI444 (same work shape, its own matrix) in the same run, and frames
// per second of both H.264 paths (synchronous libx264, asynchronous libopenh264).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <thread>

#include "video-encode/desktop/scene.hpp"
#include "video-encode/mf_h264/encoder.hpp"
#include "video-encode/yuv/yuv.hpp"

namespace {

using namespace zanur::video_encode;

constexpr std::uint32_t W = 1920, H = 1080;

const desktop::DesktopScene& scene() {
    static const desktop::DesktopScene s = [] {
        auto built = desktop::build_scene(W, H);
        desktop::animate_scene(built, 7);
        return built;
    }();
    return s;
}

void convert_ours(benchmark::State& state) {
    yuv::YuvPlanes planes = yuv::YuvPlanes::make(W, H);
    const unsigned threads = unsigned(state.range(0));
    for (auto _ : state) {
        yuv::convert_frame(scene().frame(), planes, threads);
        benchmark::DoNotOptimize(planes.y.data());
    }
    state.counters["Mpix/s"] = benchmark::Counter(double(W) * H * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void convert_libyuv(benchmark::State& state) {
    yuv::YuvPlanes planes = yuv::YuvPlanes::make(W, H);
    for (auto _ : state) {
        libyuv::ARGBToI444(scene().pixels.data(), int(W) * 4, planes.y.data(), int(W), planes.cb.data(), int(W),
                           planes.cr.data(), int(W), int(W), int(H));
        benchmark::DoNotOptimize(planes.y.data());
    }
    state.counters["Mpix/s"] = benchmark::Counter(double(W) * H * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

native::MfEncoderContext* software_only(std::int32_t w, std::int32_t h, std::int32_t fps, std::int32_t bitrate, int,
                                        zanur::video_encode::media::Device*, std::int32_t layers) {
    return native::create_encoder(w, h, fps, bitrate, 0, nullptr, layers);
}

// Frames per second through the encoder wrapper; each frame is a new animation step.
void encode(benchmark::State& state) {
    mf_h264::NativeApi api = mf_h264::component_api();
    if (state.range(0) == 0) api.create_encoder = software_only;
    EncoderConfig config;
    config.width = W;
    config.height = H;
    config.fps = 60;
    config.bitrate = 8'000'000;
    auto encoder = mf_h264::MfH264Encoder::create(config, api);
    if (!encoder.ok()) return state.SkipWithError("no encoder");
    desktop::DesktopScene s = desktop::build_scene(W, H);
    std::int64_t frame = 0;
    std::size_t units = 0;
    for (auto _ : state) {
        desktop::animate_scene(s, std::uint64_t(frame));
        auto unit = (*encoder)->encode(s.frame(), frame * 16'667);
        ++frame;
        if (unit.ok() && unit->has_value()) ++units;
        auto more = (*encoder)->poll_output();
        if (more.ok()) units += more->size();
    }
    state.SetLabel(state.range(0) == 0 ? "synchronous x264" : "asynchronous openh264");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["units"] = double(units);
}

}  // namespace

BENCHMARK(convert_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(convert_ours)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(120);

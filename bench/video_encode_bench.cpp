// Video encoders at 1080p on the synthetic desktop scene: our BT.709 RGB to 4:4:4 conversion
// against libyuv's ARGBToI444 (same work shape, its own matrix) in the same run, and frames
// per second of both H.264 paths (synchronous libx264, asynchronous libopenh264). The reference
// for the synchronous path is libx264 itself with the same preset, tune, threads and rate, fed
// the same RGBA frames through libyuv's RGBA to NV12 (what a player of raw RGBA into libx264
// does, as ffmpeg with its scaler), and fed NV12 made beforehand (the encoder alone).
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <x264.h>
}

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

// libx264 as the synchronous path sets it up (superfast, zerolatency, four sliced threads,
// 8 Mbit/s at 60 frames per second, High profile). Argument 0: RGBA in, converted each frame;
// 1: NV12 in, converted before the timing.
void encode_libx264(benchmark::State& state) {
    const bool nv12_in = state.range(0) == 1;
    x264_param_t p;
    if (x264_param_default_preset(&p, "superfast", "zerolatency") < 0) return state.SkipWithError("x264 preset");
    p.i_log_level = X264_LOG_NONE;
    p.i_width = int(W);
    p.i_height = int(H);
    p.i_csp = X264_CSP_NV12;
    p.i_fps_num = 60;
    p.i_fps_den = 1;
    p.b_vfr_input = 0;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.i_bframe = 0;
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p.i_scenecut_threshold = 0;
    p.i_threads = 4;
    p.b_sliced_threads = 1;
    p.i_sync_lookahead = 0;
    p.rc.i_lookahead = 0;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = 8'000;
    if (x264_param_apply_profile(&p, "high") < 0) return state.SkipWithError("x264 profile");
    x264_t* encoder = x264_encoder_open(&p);
    if (!encoder) return state.SkipWithError("no libx264");
    desktop::DesktopScene s = desktop::build_scene(W, H);
    std::vector<std::uint8_t> nv12(std::size_t(W) * H * 3 / 2);
    auto convert = [&] {
        libyuv::ABGRToNV12(s.pixels.data(), int(W) * 4, nv12.data(), int(W), nv12.data() + std::size_t(W) * H, int(W),
                           int(W), int(H));
    };
    std::int64_t frame = 0;
    std::size_t units = 0;
    for (auto _ : state) {
        if (nv12_in) {
            state.PauseTiming();
            desktop::animate_scene(s, std::uint64_t(frame));
            convert();
            state.ResumeTiming();
        } else {
            desktop::animate_scene(s, std::uint64_t(frame));
            convert();
        }
        x264_picture_t pic, coded;
        x264_picture_init(&pic);
        pic.img.i_csp = X264_CSP_NV12;
        pic.img.i_plane = 2;
        pic.img.plane[0] = nv12.data();
        pic.img.i_stride[0] = int(W);
        pic.img.plane[1] = nv12.data() + std::size_t(W) * H;
        pic.img.i_stride[1] = int(W);
        pic.i_pts = frame++;
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_encode(encoder, &nals, &count, &pic, &coded) > 0) ++units;
    }
    x264_encoder_close(encoder);
    state.SetLabel(nv12_in ? "libx264, NV12 in" : "libx264, RGBA in");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["units"] = double(units);
}

}  // namespace

BENCHMARK(convert_libyuv)->Unit(benchmark::kMillisecond);
BENCHMARK(convert_ours)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
// CPU time of the whole process: the encoders' own threads count.
BENCHMARK(encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(120)->MeasureProcessCPUTime();
BENCHMARK(encode_libx264)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(120)->MeasureProcessCPUTime();

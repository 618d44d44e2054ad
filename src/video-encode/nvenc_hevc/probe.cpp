#include "video-encode/nvenc_hevc/probe.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/log.hpp"
#include "ratectl/quality_mode.hpp"
#include "ratectl/send_limits.hpp"
#include "video-encode/bitstream/bitstream.hpp"
#include "video-encode/nvenc_hevc/encoder.hpp"
#include "video-encode/nvenc_hevc/result_error.hpp"

namespace zanur::video_encode::nvenc_hevc {

namespace {

constexpr std::uint32_t test_width_cap = 1920, test_height_cap = 1080;
constexpr std::uint32_t smallest_max_size = 256;
constexpr std::int64_t test_frame_interval_us = 33'333;
constexpr std::uint64_t realtime_frames = 8;

const char* bool_text(bool b) { return b ? "true" : "false"; }

std::string formatted(const char* format, auto... args) {
    char line[512];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

}  // namespace

Result<TestSize, std::string> test_size(std::uint32_t width_max, std::uint32_t height_max) {
    // Read as signed: a negative largest size counts as none.
    const std::int64_t w = std::max<std::int64_t>(0, std::int32_t(width_max));
    const std::int64_t h = std::max<std::int64_t>(0, std::int32_t(height_max));
    if (w < smallest_max_size || h < smallest_max_size)
        return err(formatted("dimensions maximales %lld×%lld", (long long)w, (long long)h));
    return TestSize{std::uint32_t(std::min<std::int64_t>(w, test_width_cap)) & ~1u,
                    std::uint32_t(std::min<std::int64_t>(h, test_height_cap)) & ~1u};
}

Result<double, std::string> probe_test_frame(desktop::DesktopScene& scene, VideoEncoder& encoder, std::uint64_t index,
                                             std::int64_t timestamp_us, bool keyframe_expected,
                                             std::string_view label) {
    desktop::animate_scene(scene, index);
    auto unit = encoder.encode(scene.frame(), timestamp_us);
    if (!unit) return err("encodage (" + std::string(label) + ") : " + display_text(unit.error()));
    if (!unit->has_value()) return err(std::string("aucune AU"));
    const EncodedUnit& au = **unit;
    if (au.keyframe != keyframe_expected)
        return err(formatted("image clé %s au lieu de %s", bool_text(au.keyframe), bool_text(keyframe_expected)));
    if (auto checked = bitstream::check_access_unit(CodecId::hevc_444, au.data, keyframe_expected); !checked)
        return err(std::string(checked.error().text));
    const double ms = double(au.latency_us) / 1000.0;
    if (!keyframe_expected) return ms;
    for (const auto& nal : bitstream::split_annexb(au.data)) {
        const auto bytes = nal.in(au.data);
        if (bytes.empty() || ((bytes[0] >> 1) & 0x3F) != 33) continue;
        if (bitstream::hevc_sps_chroma_format(bytes) == 3u) return ms;
        return err(std::string("flux sorti en 4:2:0"));
    }
    return err(std::string("SPS absent"));
}

Result<Measurement, std::string> nvenc_measure(const nvenc::Api& api, const DeviceOpener& device_opener) {
    TestSize size{};
    {
        auto device = device_opener();
        if (!device) return err("dispositif : " + display_text(device.error()));
        nvenc::NvencCaps caps;
        const int code = nvenc::probe_caps(api, device->pointer, caps);
        if (code < 0) return err("session : " + display_text(mapped_error(code, "NvEncOpenEncodeSessionEx")));
        if (!caps.hevc) return err(std::string("pas d'encodeur HEVC"));
        if (!caps.yuv444_encode || !caps.yuv444_input)
            return err(std::string("HEVC 4:4:4 non pris en charge par ce GPU"));
        auto sized = test_size(caps.width_max, caps.height_max);
        if (!sized) return err(sized.error());
        size = *sized;
    }  // the device is released before the test session opens its own

    desktop::DesktopScene scene = desktop::build_scene(size.width, size.height);
    EncoderConfig config;
    config.codec = CodecId::hevc_444;
    config.chroma_444 = true;
    config.width = size.width;
    config.height = size.height;
    config.fps = 30;
    config.bitrate = ratectl::default_ladder_bitrate(0, ratectl::QualityMode::Auto);
    config.temporal_layers = 1;
    auto encoder = NvencHevcEncoder::create(config, api, device_opener);
    if (!encoder) return err("ouverture : " + display_text(encoder.error()));

    Measurement m;
    auto key = probe_test_frame(scene, **encoder, 0, 0, true, "image clé");
    if (!key) return err(key.error());
    m.keyframe_ms = *key;
    std::vector<double> times;
    for (std::uint64_t j = 1; j <= realtime_frames; ++j) {
        auto t = probe_test_frame(scene, **encoder, j, std::int64_t(j) * test_frame_interval_us, false, "temps réel");
        if (!t) return err(t.error());
        times.push_back(*t);
    }
    m.p95_ms = ratectl::percentile_95(times).value_or(std::numeric_limits<double>::max());
    return m;
}

NvencProbe probe_record(const Result<Measurement, std::string>& outcome, std::uint64_t elapsed_ms) {
    NvencProbe probe;
    if (!outcome) {
        probe.detail = std::string(log::in_language("NVENC HEVC 4:4:4 non annoncé : ", "NVENC HEVC 4:4:4 not offered: ")) +
                       outcome.error();
        return probe;
    }
    // A value that is not a number fails both comparisons.
    const bool possible = outcome->keyframe_ms <= keyframe_limit_ms && outcome->p95_ms <= realtime_limit_ms;
    if (possible) probe.codecs = {CodecId::hevc_444};
    probe.detail = formatted(log::in_language("NVENC HEVC 4:4:4 : image clé %.1f ms, temps réel p95 %.1f ms (test %llu ms) → "
                                              "flux principal %s",
                                              "NVENC HEVC 4:4:4: key frame %.1f ms, real time p95 %.1f ms (test %llu ms) → "
                                              "main stream %s")
                                 .data(),
                             outcome->keyframe_ms, outcome->p95_ms, (unsigned long long)elapsed_ms,
                             possible ? "possible" : log::in_language("non", "no").data());
    return probe;
}

NvencProbe run_nvenc_probe(const std::string* driver_error, const nvenc::Api* api, const DeviceOpener& device_opener) {
    const auto started = std::chrono::steady_clock::now();
    Result<Measurement, std::string> outcome =
        driver_error || !api ? Result<Measurement, std::string>(err(driver_error ? *driver_error : std::string()))
                             : nvenc_measure(*api, device_opener);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return probe_record(outcome, ms < 0 ? 0 : std::uint64_t(ms));
}

}  // namespace zanur::video_encode::nvenc_hevc

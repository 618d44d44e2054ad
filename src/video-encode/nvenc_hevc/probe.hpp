// The one-time test of the hardware HEVC 4:4:4 encoder: capabilities, then one keyframe and
// eight further frames of the synthetic desktop, each access unit checked and timed. The
// verdict says whether the encoder is fast enough to carry the main video stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "video-encode/codec_id.hpp"
#include "video-encode/desktop/scene.hpp"
#include "video-encode/nvenc/session.hpp"
#include "video-encode/nvenc_hevc/device.hpp"
#include "video-encode/new_encoder.hpp"
#include "video-encode/video_encoder.hpp"

namespace zanur::video_encode::nvenc_hevc {

inline constexpr double keyframe_limit_ms = 150.0;
inline constexpr double realtime_limit_ms = 25.0;

struct Measurement {
    double keyframe_ms = 0;
    double p95_ms = 0;
};

// Capabilities, session and nine timed frames at up to 1920 × 1080; the first failure's text.
Result<Measurement, std::string> nvenc_measure(const nvenc::Api& api, const DeviceOpener& device_opener);

// The test size for the driver's largest size: at most 1920 × 1080, even.
struct TestSize {
    std::uint32_t width, height;
};
Result<TestSize, std::string> test_size(std::uint32_t width_max, std::uint32_t height_max);

// Encodes scene frame `index` and checks its unit; its time in ms, or the failure's text.
Result<double, std::string> probe_test_frame(desktop::DesktopScene& scene, VideoEncoder& encoder, std::uint64_t index,
                                             std::int64_t timestamp_us, bool keyframe_expected,
                                             std::string_view label);

// The record from the driver load's outcome and the measurement's; `elapsed_ms` is the whole
// probe's duration.
NvencProbe probe_record(const Result<Measurement, std::string>& outcome, std::uint64_t elapsed_ms);

// The whole probe: the driver load's error, or the measurement on `api`.
NvencProbe run_nvenc_probe(const std::string* driver_error, const nvenc::Api* api,
                           const DeviceOpener& device_opener);

}  // namespace zanur::video_encode::nvenc_hevc

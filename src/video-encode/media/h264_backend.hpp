// An H.264 encoding library under an encoder transform: opened with the negotiated settings,
// fed NV12 frames, retuned in bitrate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zanur::video_encode::media {

struct H264Settings {
    std::uint32_t width = 0, height = 0, fps = 30;
    std::uint32_t profile = 100;
    bool bt709_limited = false;  // write BT.709 limited-range colour into the stream
    std::uint32_t rate_control_mode = 0;
    std::uint32_t mean_bitrate = 2'000'000, max_bitrate = 0, buffer_size = 0;
    std::uint32_t b_pictures = 0, max_ref_frames = 0, gop_size = 0;
    std::uint32_t quality_vs_speed = 50;
    std::uint32_t temporal_layers = 1;
};

struct EncodedPicture {
    std::vector<std::uint8_t> bytes;  // Annex B
    bool keyframe = false;
};

class H264Backend {
public:
    virtual ~H264Backend() = default;
    virtual bool supports_profile(std::uint32_t profile) const = 0;
    virtual bool supports_temporal_layers(std::uint32_t count) const = 0;
    virtual bool open(const H264Settings& settings) = 0;
    // The stream's SPS and PPS in Annex B form (empty before open).
    virtual std::vector<std::uint8_t> parameter_sets() = 0;
    // Encodes one NV12 frame; false on failure. An empty result means no output this time.
    virtual bool encode(const std::uint8_t* nv12, std::int64_t pts, bool force_idr, EncodedPicture& out) = 0;
    virtual bool set_bitrate(std::uint32_t mean, std::uint32_t max, std::uint32_t buffer) = 0;
};

std::unique_ptr<H264Backend> make_x264_backend();
std::unique_ptr<H264Backend> make_openh264_backend();

}  // namespace zanur::video_encode::media

// The native component's encoder interface and its finished access unit.
#pragma once

#include <cstdint>
#include <vector>

#include "video-encode/media/status.hpp"

namespace zanur::video_encode::native {

// One access unit: Annex B with a 4-byte start code before every NAL unit.
struct AccessUnitRecord {
    std::vector<std::uint8_t> bytes;
    bool keyframe = false;  // holds an IDR slice
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t timestamp_us = 0;
};

class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    virtual bool is_hardware() const = 0;
    virtual bool can_accept_input() = 0;
    // A tightly packed B, G, R, A image of the encoder's size (R, G, B, A with `rgba_order`).
    virtual media::Status encode_frame(const std::uint8_t* pixels, bool rgba_order, std::uint64_t timestamp_us,
                                       bool keyframe) = 0;
    // Appends finished units in output order.
    virtual media::Status drain_output(std::vector<AccessUnitRecord>& units) = 0;
    virtual bool set_bitrate(std::int32_t bitrate) = 0;
};

}  // namespace zanur::video_encode::native

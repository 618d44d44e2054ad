// Test doubles of the video pipeline: an encoder factory whose encoders log every call and
// answer as told, and captured frames made from plain RGBA pictures.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/capture/thread.hpp"
#include "host/video/encoder_probe.hpp"

namespace zanur::host::video::testing {

struct EncodeCall {
    std::int64_t timestamp = 0;
    std::uint32_t width = 0, height = 0;
    bool keyframe = false;
    std::uint8_t first_byte = 0;  // the picture's first byte, to tell frames apart
};

// What the fake encoders did, shared by all encoders of one factory.
struct EncoderLog {
    std::mutex lock;
    std::vector<video_encode::EncoderConfig> created;
    std::vector<EncodeCall> encodes;
    std::vector<std::uint32_t> bitrates;
    std::vector<std::uint32_t> fps;
    // Behaviour: encode errors still to give, frames still to leave untaken (a busy encoder),
    // creation failures, delivery through poll_output, quality estimates by encoder in creation
    // order (none: the encoder gives none).
    int failing_encodes = 0;
    int refused_encodes = 0;
    bool hide_pending = false;  // pending() says 0 although units are still to come out
    bool fail_creation = false;
    bool deliver_later = false;
    std::vector<double> qualities;

    std::size_t encode_count() {
        std::lock_guard g(lock);
        return encodes.size();
    }
    std::size_t created_count() {
        std::lock_guard g(lock);
        return created.size();
    }
};

class FakeFactory final : public video::EncoderFactory {
public:
    std::shared_ptr<EncoderLog> log = std::make_shared<EncoderLog>();
    std::vector<std::uint8_t> standard_codecs() override { return {0}; }
    std::vector<std::uint8_t> hw444_codecs() override { return {}; }
    Result<std::unique_ptr<video_encode::VideoEncoder>, video_encode::EncodeError> new_encoder(
        const video_encode::EncoderConfig& config) override;
};

// A CPU frame of `screen` filled with `value` (every byte; alpha too).
capture::FramePtr solid_frame(std::uint32_t width, std::uint32_t height, std::uint8_t value, std::uint8_t screen = 0,
                              std::uint64_t sequence = 1);
capture::FramePtr rgba_frame(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                             std::uint8_t screen = 0, std::uint64_t sequence = 1);

}  // namespace zanur::host::video::testing

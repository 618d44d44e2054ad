// How a captured frame is handed to an encoder: the configuration values the encoder gets and
// the frame as packed RGBA in memory (reduced by area averaging when it is too wide).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "host/capture/thread.hpp"
#include "host/video/output_queue.hpp"
#include "video-encode/encoder_types.hpp"

namespace zanur::host::video {

// Pictures wider than this are reduced before encoding.
inline constexpr std::uint32_t MAX_ENCODE_WIDTH = 3840;

// 100,000 ≤ bitrate ≤ 2^32 − 1.
std::uint32_t clamp_bitrate(std::int64_t bits_per_second);
// 1 ≤ fps ≤ 240 (0 counts as 1).
std::uint32_t clamp_fps(std::uint32_t fps);
// hevc-444 and vp9-444.
bool is_444(std::uint8_t codec);

struct CpuInput {
    video_encode::CpuFrame frame;            // borrows from `ref`
    std::shared_ptr<const FrameRef> ref;     // keeps the pixels alive
};

// The frame at `size` (from encoded_size); none when its pixels cannot be had.
std::optional<CpuInput> cpu_input(const capture::FramePtr& frame, std::pair<std::uint32_t, std::uint32_t> size);

}  // namespace zanur::host::video

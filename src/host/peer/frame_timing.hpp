// The frame-timing message (code 26): which frame, and when it was captured.
#pragma once

#include <cstdint>
#include <vector>

namespace zanur::timing {

inline constexpr std::uint8_t FRAME_TIMING_CODE = 26;

// [26][frame id u32][time µs u64], big-endian; a negative time is sent as 0.
std::vector<std::uint8_t> frame_timing_message(std::uint32_t frame_id, std::int64_t time_us);

}  // namespace zanur::timing

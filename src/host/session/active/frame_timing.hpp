// The frame-timing message: which frame, and when it was captured; and the frame
// size the session announces to the engine.
#pragma once

#include <cstdint>
#include <vector>

namespace zanur::host::session::active {

struct ActiveSession;

inline constexpr std::uint8_t FRAME_TIMING_CODE = 26;

// [26][frame id u32][time µs u64], big-endian; a negative time is sent as 0.
std::vector<std::uint8_t> frame_timing_message(std::uint32_t frame_id, std::int64_t time_us);

// While the controller asked for frame timing: queues the message on the frame queue, just
// ahead of the frame it describes.
void note_frame(active::ActiveSession& s, std::uint32_t frame_id, std::int64_t time_us);

// Tells the engine the session's (width, fps) target when it changed since last told.
void announce_frame_size(active::ActiveSession& s);

}  // namespace zanur::host::session::active

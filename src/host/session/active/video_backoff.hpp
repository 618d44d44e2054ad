// How the video send path keeps up with a slow link: the hold that keeps the frame rate down
// after congestion, the backoff that drops what waits and asks for a key frame when the queue
// cannot drain (its intervals doubling while it keeps happening), the merging of queued
// upper-layer units, and the stall test that stops sending while acknowledgements stall.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "host/video/output_queue.hpp"
#include "ratectl/send_limits.hpp"

namespace zanur::host::session::active {

struct ActiveSession;

// The hold: on above 200 ms of queued video under congestion, off at 60 ms or below, at most one
// switch every 300 ms, off after a second without samples.
ratectl::HysteresisSwitch new_video_hold();
// The backoff: units older than 1 s that need more than 1 s to drain, or 4 MiB queued; 2 s
// between backoffs, doubling up to 16 s while they follow each other; a 2 s hold after each.
ratectl::FlushLimiter new_video_backoff();

// Merges queued upper-layer units of a display into the newest unit of that display (key
// frames and lower-layer units are never merged away): the kept unit's changed-tile map covers
// the merged ones. Returns how many units were merged away.
std::size_t coalesce_outputs(std::deque<video::EncodedFramePtr>& queue);

// The time the queued units need at the link's delivered rate, µs; none when unknown.
std::optional<std::int64_t> delivered_rate(const ActiveSession& s, std::chrono::steady_clock::time_point now);

// Whether the queue should be dropped for a key frame now.
bool backoff_due(const ActiveSession& s, std::chrono::steady_clock::time_point now);

// Queues a unit taken from the pipeline (after its checks): key frames replace what waits of
// their display, deltas of a display that awaits a key frame are dropped, and a queue that
// cannot drain is merged or dropped.
void queue_unit(ActiveSession& s, video::EncodedFramePtr unit, std::chrono::steady_clock::time_point now);

// Runs the hold switch on the queued video time; reconfigures the encoders when it flips.
void hold_check(ActiveSession& s, std::chrono::steady_clock::time_point now);

// Records a key-frame request as a backoff event (without doubling).
void note_key_frame_request(ActiveSession& s, std::chrono::steady_clock::time_point now);

// The bitrate cap while a backoff's window is open: half the best delivery rate, 100 kbit/s at least.
std::int64_t backoff_cap(const ActiveSession& s, std::int64_t bitrate, std::chrono::steady_clock::time_point now);

// Whether the backoff's hold is on (no refresh of settled tiles meanwhile).
bool backoff_hold_on(const ActiveSession& s, std::chrono::steady_clock::time_point now);

// True when acknowledgements stalled on a congested link (or one whose bitrate just went down):
// nothing more is sent until they come back.
bool video_stalled(const ActiveSession& s, std::int64_t now_us);

}  // namespace zanur::host::session::active

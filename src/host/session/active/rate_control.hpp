// Rate control of an active session: frame acknowledgements feed the link estimator, each
// governor step turns the estimate into pacing, the frame geometry announced to the engine and
// the governor's own inputs, and the time the estimator held images back is accounted.
#pragma once

#include <cstdint>

namespace zanur::host::session::active {

struct ActiveSession;

// The controller acknowledged a frame (message code 25).
void on_frame_ack(active::ActiveSession& s, std::uint32_t frame_id);

// One step of the rate governor; after every acknowledgement that removed a send record and
// every local acknowledgement.
void governor_step(active::ActiveSession& s, std::int64_t now_us);

// Takes the estimator-blocked mark and counts the time it held images back, less the time the
// session task itself ran late.
void account_blocked(active::ActiveSession& s, std::int64_t now_us);

// How late the session task ran around `t`: its lateness now, raised to the largest late
// arrival recorded since `lower_bound` (µs on the session clock).
std::int64_t host_delay(const active::ActiveSession& s, std::int64_t t, std::int64_t lower_bound);

// True when frames are in flight and no acknowledgement came for a second.
bool ack_stalled(const active::ActiveSession& s, std::int64_t now_us);

}  // namespace zanur::host::session::active

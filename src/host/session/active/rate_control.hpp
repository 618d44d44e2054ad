// Rate control of an active session: frame acknowledgements feed the link estimator, each
// governor step turns the estimate into pacing, the frame geometry announced to the engine and
// the governor's own inputs, and the time the estimator held images back is accounted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "host/context/registry.hpp"
#include "host/session/active/quic_loss.hpp"
#include "host/session/session_args.hpp"
#include "ratectl/link_estimator.hpp"
#include "ratectl/rate_governor.hpp"
#include "ratectl/rate_window.hpp"

namespace zanur::host::session::active {

struct ActiveSession;

// The estimator's blocked mark is accounted this long after it was set.
inline constexpr std::chrono::milliseconds BLOCKED_MARK_AGE{250};

// Rate control's part of the session. Pacing lives in the outgoing queues (set_pacing).
struct RateControl {
    using Instant = std::chrono::steady_clock::time_point;

    // Set up for the transport the connection came on.
    explicit RateControl(const session::TransportRecord& transport);

    ratectl::LinkEstimator estimator;
    ratectl::RateGovernor governor;
    context::ArrivalTracker arrival;
    // Rests while nothing reads the host's lateness (see keep_arrival_tick).
    bool arrival_resting = false;
    std::optional<Instant> arrival_quiet_since;  // since when nothing read it
    ratectl::RateWindow blocked_time{1'000'000};
    std::optional<Instant> estimator_blocked;  // when the estimator blocked sending
    std::optional<Instant> link_report;        // the next link report
    std::pair<std::uint32_t, std::uint32_t> announced_geometry{0, 0};
    LossHistory loss;  // QUIC links only
};

// The controller acknowledged a frame (the frame-acknowledgement message) at `now`.
void on_frame_ack(active::ActiveSession& s, std::uint32_t frame_id, std::chrono::steady_clock::time_point now);

// One step of the rate governor; after every acknowledgement that removed a send record and
// every local acknowledgement. `probe_answer`: the acknowledgement answered a piece of the
// refresh's probe of an idle link (refresh_probe_allowed), which the governor judges the link by.
void governor_step(active::ActiveSession& s, std::int64_t now_us, bool probe_answer = false);

// When the link has drained while rate control still holds it congested (nothing in flight
// for as long as a delay sample counts): then `settle_drained_link` forgets the queue's old
// measure and runs one governor step, so that the verdict can lift without a new
// acknowledgement. None when there is nothing to settle.
std::optional<std::chrono::steady_clock::time_point> drained_link_deadline(const active::ActiveSession& s);
void settle_drained_link(active::ActiveSession& s, std::int64_t now_us);

// Send records that will never be answered: those older than the record expiry, and those
// that left the host and went unanswered past the estimator's loss timeout. `forget_unanswered`
// removes them (how many); `unanswered_deadline` is when the next one would go, none without records.
std::size_t forget_unanswered(active::ActiveSession& s, std::int64_t now_us);
std::optional<std::chrono::steady_clock::time_point> unanswered_deadline(const active::ActiveSession& s);

// Takes the estimator-blocked mark and counts the time it held images back, less the time the
// session task itself ran late.
void account_blocked(active::ActiveSession& s, std::int64_t now_us);

// How late the session task ran around `t`: its lateness now, raised to the largest late
// arrival recorded since `lower_bound` (µs on the session clock).
std::int64_t host_delay(const active::ActiveSession& s, std::int64_t t, std::int64_t lower_bound);

// The arrival tick measures how late the session task runs, and only an acknowledgement of a
// frame in flight and the estimator's blocked mark read that lateness. So the tick runs while
// frames are in flight or the mark is set, and an acknowledgement's look back further; then it
// rests and the idle session sleeps, instead of waking a hundred times a second. Frames that
// follow each other within the look back find the tick as if it never rested. Once per loop turn.
void keep_arrival_tick(active::ActiveSession& s, std::chrono::steady_clock::time_point now);
// When the arrival tick is next due; none while it rests.
std::optional<std::chrono::steady_clock::time_point> arrival_tick_deadline(const active::ActiveSession& s);

// True when frames are in flight and no acknowledgement came for a second.
bool ack_stalled(const active::ActiveSession& s, std::int64_t now_us);

// Whether the link counts as congested: the estimator says so, or the estimator held images
// back for more than half a second (`blocked_us`, the blocked-time window's sum) while the
// acknowledgements stalled.
bool link_congested(const active::ActiveSession& s, std::int64_t blocked_us, std::int64_t now_us);

}  // namespace zanur::host::session::active

// The rate governor's arithmetic, free of its state so that each rule can be checked alone:
// how the target grows when the link is calm, which rate it comes down from and how far, how
// many quality levels one downgrade drops, what a rung climb is measured against, and how the
// encoder's overshoot is learnt. Rates are bits per second unless a name says bytes.
#pragma once

#include <cstdint>
#include <optional>

namespace zanur::ratectl {

// What the target grows from on a calm update.
struct GrowthInput {
    double target = 0;
    std::optional<double> estimate;  // the path's rate as last measured under pressure
    double seconds = 0;              // since the previous update, at most 1
    bool video = false;
    bool recent_decrease = false;    // the last decrease is less than 30 s old
    bool rate_valid = false;
    double send = 0;
};

// The target after a calm update: a fast climb with no estimate, a climb towards 85 % of the
// estimate, then a slow additive probe beyond it; a sender that leaves its target unused does
// not grow it.
double grown_target(const GrowthInput& g);

// The rate to come down from, from the bytes per second acknowledged lately and the highest
// delivery rate measured (bytes per second): the recent rate unless it exceeds the peak, in
// bits per second, no higher than the session's cap. With no measure at all, a sender above
// its cap comes down to the cap.
std::optional<double> decrease_base(std::optional<double> recent_bytes, std::optional<double> peak_bytes,
                                    std::optional<double> cap, double send);

// The target a decrease sets from `base`: 15 % under it, less one point per 10 ms of queueing
// and draining (at most 35 points); in video never below 85 % of the base or 500 kbit/s,
// whichever is lower.
double decreased_target(double base, std::int64_t queue_delay, std::int64_t drain_time, bool video);

// How many quality levels one downgrade drops (1 to 4, at most `room`): one more for each
// quarter the budget falls short of what is being sent, when both are measured.
std::uint64_t levels_to_drop(bool measured, double budget, double send, std::uint64_t room);

// What a tile climb to a faster rung must fit in: the cap when the estimate is missing or
// above it, else the estimate or the delivery peak (within the cap) whichever is higher.
std::optional<double> climb_reference(std::optional<double> cap, std::optional<double> estimate,
                                      std::optional<double> delivery_peak);

// The encoder's overshoot ratio after `dt` µs in which it sent `send` for an asked `asked`:
// the ratio of the two, between 1 and 2, followed with a time constant of two seconds.
double learnt_overshoot(double ratio, double asked, double send, std::int64_t dt);

}  // namespace zanur::ratectl

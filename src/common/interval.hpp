// Interval: a periodic deadline for select loops. Periods missed while the loop was busy are
// delivered one after another without delay (a burst), none is skipped.
//
//   Interval tick(Waker::clock::now(), 1s);          // first expiry at once
//   if (tick.take(Waker::clock::now())) on_tick();    // one expiry per turn
//   co_await waker.wait_until(tick.deadline());
#pragma once

#include <chrono>

namespace zanur {

class Interval {
public:
    using clock = std::chrono::steady_clock;

    // First expiry at `first`, then every `period` (a zero period counts as one nanosecond).
    Interval(clock::time_point first, clock::duration period)
        : next_(first), period_(period > clock::duration::zero() ? period : clock::duration(1)) {}

    // The instant of the next expiry.
    clock::time_point deadline() const { return next_; }

    // Consumes one expiry when it is due at `now`; the next is one period after it, even if
    // that is already past.
    bool take(clock::time_point now) {
        if (now < next_) return false;
        next_ += period_;
        return true;
    }

private:
    clock::time_point next_;
    clock::duration period_;
};

}  // namespace zanur

// SteadyTime: the steady clock a select loop runs on, so that a test can move it by hand. The
// system one reads std::chrono::steady_clock. A ManualTime stands still until the test advances
// it; it then wakes the loop, and `settle` waits until the loop has handled everything due.
//
//   // the loop
//   for (;;) {
//       const auto now = time.turn(waker.handle());        // at the start of every turn
//       if (sources.poll(now).handled) continue;
//       co_await waker.wait_until(time.sleep_until(sources.wait_deadline(now)));
//   }
//   // the test
//   auto time = std::make_shared<zanur::ManualTime>();
//   time->advance(300ms);  // the loop wakes and sees the new time
//   time->settle();        // returns once the loop went back to sleep at that time
//
// One loop per ManualTime; any thread may read it or move it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/wake_handle.hpp"

namespace zanur {

class SteadyTime {
public:
    using clock = std::chrono::steady_clock;
    using time_point = clock::time_point;

    virtual ~SteadyTime() = default;
    virtual time_point now() const = 0;
    // The time at the start of a loop turn; `wake` is the loop's Waker, notified when the time
    // moves by other means than its passing.
    virtual time_point turn(const WakeHandle& wake) const = 0;
    // Called when the turn found nothing ready: what to give Waker::wait_until for `deadline`.
    virtual time_point sleep_until(time_point deadline) const = 0;
};

class SystemSteadyTime final : public SteadyTime {
public:
    time_point now() const override { return clock::now(); }
    time_point turn(const WakeHandle&) const override { return clock::now(); }
    time_point sleep_until(time_point deadline) const override { return deadline; }
};

// The system's steady clock, shared.
std::shared_ptr<const SteadyTime> system_steady_time();

class ManualTime final : public SteadyTime {
public:
    // Starts at `start`; the default is the system clock's present, so that instants taken
    // from either clock stay comparable.
    explicit ManualTime(time_point start = clock::now()) : now_(start) {}

    time_point now() const override;
    time_point turn(const WakeHandle& wake) const override;
    // A manual clock never passes a deadline by itself: the loop sleeps until a notification.
    time_point sleep_until(time_point deadline) const override;

    // Moves the time on and wakes the loop.
    void advance(clock::duration d);
    // Wakes the loop and waits until a turn that began after this call found nothing ready,
    // or until `limit` (real time) passes; false then.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    time_point now_;
    mutable WakeHandle wake_;  // the loop's
    mutable std::uint64_t epoch_ = 0;       // raised by every settle
    mutable std::uint64_t turn_epoch_ = 0;  // the epoch when the current turn began
    mutable std::uint64_t idle_epoch_ = 0;  // the epoch of the last turn that found nothing
};

}  // namespace zanur

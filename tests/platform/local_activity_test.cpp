// New local input versus the echo of the host's own injection.
#include <gtest/gtest.h>

#include "platform/input/local_activity.hpp"

namespace zanur::input {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(LocalActivity, InputRightAfterAnInjectionIsItsEchoAndOnlyNewerInputCounts) {
    const Clock::time_point t0 = Clock::time_point(1'000'000ms);
    input::LocalActivityTracker tracker;
    tracker.last_injected = t0;
    struct Step {
        Clock::time_point now;
        std::optional<input::IdleTime> idle;
        bool reported;
    };
    // Each step's input instant is now − idle.
    for (const Step s : {Step{t0 + 100ms, input::IdleTime(70), false},   // 30 ms after the injected key: its echo
                         Step{t0 + 100ms, input::IdleTime(40), false},   // 60 ms after: still the echo
                         Step{t0 + 100ms, input::IdleTime(39), true},    // 61 ms after: the local user
                         Step{t0 + 200ms, IdleTime(139), false},  // the same input seen again
                         Step{t0 + 200ms, IdleTime(150), false},  // earlier than the one reported
                         Step{t0 + 200ms, std::nullopt, false},   // the desktop cannot tell
                         Step{t0 + 300ms, IdleTime(10), true}}) {
        EXPECT_EQ(input::observe_input(tracker, s.now, s.idle), s.reported)
            << (s.now - t0).count() << " " << (s.idle ? s.idle->count() : -1);
    }
    EXPECT_EQ(tracker.last_input, t0 + 290ms);
    // An echo is not recorded, so input between it and the next injection still counts.
    input::LocalActivityTracker fresh;
    fresh.last_injected = t0;
    EXPECT_FALSE(input::observe_input(fresh, t0 + 50ms, input::IdleTime(0)));
    EXPECT_FALSE(fresh.last_input);
    // An idle time reaching before the clock's origin says nothing.
    EXPECT_FALSE(input::observe_input(fresh, Clock::time_point(5ms), input::IdleTime(10)));
}

}  // namespace
}  // namespace zanur::input

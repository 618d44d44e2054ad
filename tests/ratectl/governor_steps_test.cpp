#include "ratectl/governor_steps.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace zanur::ratectl;

namespace {

constexpr std::optional<double> none = std::nullopt;

}  // namespace

TEST(GovernorSteps, GrownTarget) {
    const struct {
        const char* what;
        GrowthInput in;
        double expected;
    } cases[] = {
        {"no estimate: half again per second", {.target = 1e6, .estimate = none, .seconds = 0.5}, 1.25e6},
        {"under 85 % of the estimate: doubles per second", {.target = 1e6, .estimate = 2e6, .seconds = 0.2}, 1.2e6},
        {"the fast climb stops at 85 %", {.target = 1e6, .estimate = 2e6, .seconds = 1}, 1.7e6},
        {"tiles leaving the target unused do not grow it",
         {.target = 1.8e6, .estimate = 2e6, .seconds = 1, .rate_valid = true, .send = 1e6},
         1.8e6},
        {"an unmeasured send rate is not unused",
         {.target = 1.8e6, .estimate = 2e6, .seconds = 0.5, .send = 1e6},
         1.83e6},
        {"probe beyond 85 %: 3 % of the estimate per second",
         {.target = 1.8e6, .estimate = 2e6, .seconds = 0.5, .rate_valid = true, .send = 1.5e6},
         1.83e6},
        {"probe on a slow path: at least 30 kbit/s per second",
         {.target = 450e3, .estimate = 500e3, .seconds = 1, .rate_valid = true, .send = 400e3},
         480e3},
        {"video near the estimate probes at 1 %",
         {.target = 1.8e6, .estimate = 2e6, .seconds = 1, .video = true, .rate_valid = true, .send = 1.9e6},
         1.82e6},
        {"video near the estimate soon after a decrease holds",
         {.target = 1.8e6,
          .estimate = 2e6,
          .seconds = 1,
          .video = true,
          .recent_decrease = true,
          .rate_valid = true,
          .send = 1.9e6},
         1.8e6},
        {"video long after a decrease grows even when the target goes unused",
         {.target = 1.8e6, .estimate = 2e6, .seconds = 1, .video = true, .rate_valid = true, .send = 0.5e6},
         1.86e6},
        {"video soon after a decrease leaving the target unused holds",
         {.target = 1.8e6,
          .estimate = 2e6,
          .seconds = 1,
          .video = true,
          .recent_decrease = true,
          .rate_valid = true,
          .send = 0.5e6},
         1.8e6},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(grown_target(c.in), c.expected) << c.what;
}

TEST(GovernorSteps, DecreaseBase) {
    const struct {
        const char* what;
        std::optional<double> recent, peak, cap;
        double send;
        std::optional<double> expected;
    } cases[] = {
        {"recent delivery in bits", 100e3, 150e3, none, 0, 800e3},
        {"recent above the peak: the peak", 200e3, 150e3, none, 0, 1.2e6},
        {"nothing recent: the peak", none, 150e3, none, 0, 1.2e6},
        {"no peak yet: the recent rate", 100e3, none, none, 0, 800e3},
        {"no higher than the cap", 100e3, 150e3, 500e3, 0, 500e3},
        {"no measure, sending over the cap: the cap", none, none, 500e3, 600e3, 500e3},
        {"no measure, within the cap: nothing", none, none, 500e3, 400e3, none},
        {"no measure, no cap: nothing", none, none, none, 1e9, none},
    };
    for (const auto& c : cases) {
        const auto base = decrease_base(c.recent, c.peak, c.cap, c.send);
        ASSERT_EQ(base.has_value(), c.expected.has_value()) << c.what;
        if (base) {
            EXPECT_DOUBLE_EQ(*base, *c.expected) << c.what;
        }
    }
}

TEST(GovernorSteps, DecreasedTarget) {
    constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* what;
        double base;
        std::int64_t delay, drain;
        bool video;
        double expected;
    } cases[] = {
        {"no queue: 15 % under the base", 1e6, 0, 0, false, 850e3},
        {"queue and backlog add up", 1e6, 100'000, 50'000, false, 700e3},
        {"at most 50 % under", 1e6, 1'000'000, 0, false, 500e3},
        {"a saturated delay is the deepest cut", 1e6, kFar, kFar, false, 500e3},
        {"a negative delay cuts 15 %", 1e6, -200'000, 0, false, 850e3},
        {"video: not under 500 kbit/s", 0.8e6, 1'000'000, 0, true, 500e3},
        {"video: the deep cut stands above the floor", 4e6, 1'000'000, 0, true, 2e6},
        {"video on a slow path: not under 85 % of the base", 400e3, 1'000'000, 0, true, 340e3},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(decreased_target(c.base, c.delay, c.drain, c.video), c.expected) << c.what;
}

TEST(GovernorSteps, LevelsToDrop) {
    const struct {
        bool measured;
        double budget, send;
        std::uint64_t room, expected;
    } cases[] = {
        {false, 100, 1000, 4, 1}, {true, 0, 1000, 4, 1},   {true, 800, 1000, 4, 1}, {true, 750, 1000, 4, 1},
        {true, 700, 1000, 4, 2},  {true, 500, 1000, 4, 3}, {true, 400, 1000, 4, 4}, {true, 400, 1000, 3, 3},
        {true, 400, 1000, 2, 2},  {true, 400, 1000, 1, 1}, {true, 500, 1000, 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levels_to_drop(c.measured, c.budget, c.send, c.room), c.expected)
            << c.budget << " of " << c.send << " room " << c.room;
}

TEST(GovernorSteps, ClimbReference) {
    const struct {
        const char* what;
        std::optional<double> cap, estimate, peak, expected;
    } cases[] = {
        {"nothing known", none, none, 5e6, none},
        {"the estimate", none, 1e6, none, 1e6},
        {"a higher delivery peak", none, 1e6, 2e6, 2e6},
        {"a lower delivery peak", none, 2e6, 1e6, 2e6},
        {"the cap without an estimate", 3e6, none, 5e6, 3e6},
        {"the cap under the estimate", 1e6, 2e6, 5e6, 1e6},
        {"the peak, within the cap", 3e6, 1e6, 5e6, 3e6},
        {"a peak under the cap", 3e6, 1e6, 2e6, 2e6},
        {"the estimate under the cap without a peak", 3e6, 1e6, none, 1e6},
    };
    for (const auto& c : cases) EXPECT_EQ(climb_reference(c.cap, c.estimate, c.peak), c.expected) << c.what;
}

TEST(GovernorSteps, LearntOvershoot) {
    const struct {
        const char* what;
        double ratio, asked, send;
        std::int64_t dt;
        double expected;
    } cases[] = {
        {"half way in a second", 1.0, 1e6, 1.5e6, 1'000'000, 1.25},
        {"all the way in two seconds", 1.0, 1e6, 1.5e6, 2'000'000, 1.5},
        {"never more than two", 1.0, 1e6, 3e6, 2'000'000, 2.0},
        {"an undershoot learns back towards one", 1.5, 1e6, 0.5e6, 1'000'000, 1.25},
        {"nothing asked counts as no overshoot", 1.5, 0, 1e6, 2'000'000, 1.0},
        {"no time, no change", 1.3, 1e6, 2e6, 0, 1.3},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(learnt_overshoot(c.ratio, c.asked, c.send, c.dt), c.expected) << c.what;
}

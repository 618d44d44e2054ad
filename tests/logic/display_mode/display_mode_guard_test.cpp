#include "logic/display_mode/display_mode_guard.hpp"

#include <gtest/gtest.h>

#include "logic/fakes.hpp"

namespace zanur::display_mode {
namespace {

using testing::ManualClock;

// A screen that remembers every mode set on it and can be told to fail.
class FakeScreen final : public DisplayModeInterface {
public:
    Result<ModeSetting, std::string> current_mode() override {
        if (fail_read) return err(std::string("lecture impossible"));
        return mode;
    }
    Result<void, std::string> set_mode(const ModeSetting& m) override {
        if (fail_set) return err(std::string("mode refusé"));
        mode = m;
        sets.push_back(m);
        return {};
    }
    ModeSetting mode{1920, 1080, 60};
    std::vector<ModeSetting> sets;
    bool fail_read = false;
    bool fail_set = false;
};

struct Fixture {
    Fixture()
        : clock(std::make_shared<ManualClock>(0)),
          screen(std::make_shared<FakeScreen>()),
          guard(std::chrono::seconds(10), screen, clock) {}
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<FakeScreen> screen;
    DisplayModeGuard guard;
};

const ModeSetting full_hd{1920, 1080, 60};
const ModeSetting small{1280, 720, 60};
const ModeSetting tiny{800, 600, 60};

TEST(DisplayModeGuard, SameModeArmsNothing) {
    Fixture f;
    EXPECT_EQ(apply_mode(f.guard, full_hd), apply_already_set);
    EXPECT_FALSE(f.guard.armed);
    EXPECT_TRUE(f.screen->sets.empty());
}

TEST(DisplayModeGuard, ChangeRevertsAfterTheDelay) {
    Fixture f;
    f.clock->set(1'000);
    ASSERT_EQ(apply_mode(f.guard, small), apply_changed);
    EXPECT_EQ(f.guard.revert_at, 11'000);
    EXPECT_EQ(apply_mode(f.guard, small), apply_busy) << "even for the current mode";
    f.clock->set(10'999);
    EXPECT_EQ(revert_if_due(f.guard), revert_nothing_due);
    f.clock->set(11'000);
    EXPECT_EQ(revert_if_due(f.guard), revert_done);
    EXPECT_EQ(f.screen->mode, full_hd);
    EXPECT_EQ(revert_if_due(f.guard), revert_nothing_due);

    // A second change keeps the first original mode.
    ASSERT_EQ(apply_mode(f.guard, tiny), apply_changed);
    EXPECT_EQ(f.guard.previous, full_hd);
    EXPECT_EQ(f.guard.original, full_hd);
}

TEST(DisplayModeGuard, KeptModeIsNotRevertedButRestoredAtTheEnd) {
    Fixture f;
    ASSERT_EQ(apply_mode(f.guard, small), apply_changed);
    keep_current(f.guard);
    f.clock->set(1'000'000);
    EXPECT_EQ(revert_if_due(f.guard), revert_nothing_due);
    ASSERT_EQ(apply_mode(f.guard, tiny), apply_changed) << "a new request is accepted again";
    EXPECT_EQ(f.guard.previous, small);
    EXPECT_TRUE(restore_original(f.guard));
    EXPECT_EQ(f.screen->mode, full_hd);
    EXPECT_FALSE(f.guard.original);
    const auto sets = f.screen->sets.size();
    EXPECT_TRUE(restore_original(f.guard)) << "nothing saved: true without touching the screen";
    EXPECT_EQ(f.screen->sets.size(), sets);
}

TEST(DisplayModeGuard, FailuresBecomeCodes) {
    Fixture f;
    f.screen->fail_read = true;
    EXPECT_EQ(apply_mode(f.guard, small), apply_failed);
    f.screen->fail_read = false;
    f.screen->fail_set = true;
    EXPECT_EQ(apply_mode(f.guard, small), apply_failed);
    EXPECT_FALSE(f.guard.original);

    f.screen->fail_set = false;
    ASSERT_EQ(apply_mode(f.guard, small), apply_changed);
    f.screen->fail_set = true;
    f.clock->set(10'000);
    EXPECT_EQ(revert_if_due(f.guard), revert_failed);
    EXPECT_FALSE(f.guard.armed);
    EXPECT_FALSE(f.guard.previous);
    EXPECT_FALSE(restore_original(f.guard));
    EXPECT_EQ(f.guard.original, full_hd) << "kept for the next attempt";
    f.screen->fail_set = false;
    EXPECT_TRUE(restore_original(f.guard));
    EXPECT_EQ(f.screen->mode, full_hd);
}

TEST(DisplayModeGuard, RevertTimeSaturates) {
    auto clock = std::make_shared<ManualClock>(INT64_MAX - 5);
    DisplayModeGuard g(std::chrono::seconds(10), std::make_shared<FakeScreen>(), clock);
    ASSERT_EQ(apply_mode(g, small), apply_changed);
    EXPECT_EQ(g.revert_at, INT64_MAX);
}

TEST(DisplayModeGuard, DisplayText) {
    EXPECT_EQ(fmt_mode({2560, 1440, 144}), "2560x1440@144");
    EXPECT_EQ(fmt_mode({0, 0, 0}), "0x0@0");
}

}  // namespace
}  // namespace zanur::display_mode

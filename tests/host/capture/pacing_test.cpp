#include "host/capture/pacing.hpp"

#include <gtest/gtest.h>

namespace zanur::host::capture {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

const CaptureInstant T0{std::chrono::seconds(1000)};

TEST(CapturePacing, IntervalFromFrameRate) {
    struct Case {
        std::uint32_t fps;
        std::int64_t us;
    };
    for (const Case c : {Case{0, 1'000'000}, Case{1, 1'000'000}, Case{30, 33'333}, Case{60, 16'666}})
        EXPECT_EQ(capture_interval(c.fps).count(), c.us) << c.fps;
}

TEST(CapturePacing, FirstPassWaitsOneIntervalThenFollowsTheRate) {
    CapturePacing p(T0, 30);
    EXPECT_EQ(p.deadline(), T0 + microseconds(33'333));
    p.after_pass(T0 + microseconds(33'333), true);
    // Full credit is kept (2 - 1 + 1 capped at 2, minus the frame): the next one is due on time.
    EXPECT_EQ(p.deadline(), T0 + microseconds(66'666));
}

TEST(CapturePacing, AFramePassHoldsTheNextOneHalfAnInterval) {
    CapturePacing p(T0, 1);  // one-second interval, half of it 500 ms
    p.poke(T0);
    EXPECT_EQ(p.deadline(), T0 + milliseconds(8));
    p.after_pass(T0 + milliseconds(8), true);
    EXPECT_EQ(p.deadline(), T0 + milliseconds(508));
}

TEST(CapturePacing, PassesWithoutFramesAreFourMillisecondsApartAndKeepCredit) {
    CapturePacing p(T0, 30);
    p.poke(T0);
    p.after_pass(T0 + milliseconds(8), false);
    EXPECT_EQ(p.credit(), 2.0);
    EXPECT_FALSE(p.last_frame_pass());
    EXPECT_EQ(p.deadline(), T0 + milliseconds(16));  // the burst's next instant
    p.after_pass(T0 + milliseconds(16), false);
    p.after_pass(T0 + milliseconds(33), false);
    // Burst spent: back to the regular frame, never sooner than 4 ms after the last pass.
    EXPECT_EQ(p.deadline(), T0 + milliseconds(37));
}

TEST(CapturePacing, BurstsCannotOutrunTheRateForLong) {
    // Pokes every millisecond after each frame: the credit of two frames runs out, and the
    // passes then come at most once per interval.
    CapturePacing p(T0, 10);  // 100 ms interval
    CaptureInstant now = T0;
    int frames = 0;
    for (int i = 0; i < 40; ++i) {
        p.poke(now);
        now = std::max(now, p.deadline());
        if (now > T0 + std::chrono::seconds(1)) break;
        p.after_pass(now, true);
        ++frames;
    }
    // One second at 10 fps, plus the two frames of credit and the burst's head start.
    EXPECT_LE(frames, 13);
    EXPECT_GE(frames, 9);
}

TEST(CapturePacing, RestartForgetsEverything) {
    CapturePacing p(T0, 30);
    p.poke(T0);
    p.after_pass(T0 + milliseconds(8), true);
    p.after_pass(T0 + milliseconds(30), true);
    EXPECT_LT(p.credit(), 1.0);
    p.restart(T0 + milliseconds(100));
    EXPECT_EQ(p.credit(), 2.0);
    EXPECT_FALSE(p.last_frame_pass());
    EXPECT_EQ(p.deadline(), T0 + milliseconds(100) + microseconds(33'333));
    // A (re)started capture looks at once, then keeps the pace.
    p.restart_now(T0 + milliseconds(200));
    EXPECT_EQ(p.credit(), 2.0);
    EXPECT_EQ(p.deadline(), T0 + milliseconds(200));
    p.after_pass(T0 + milliseconds(200), true);
    EXPECT_EQ(p.deadline(), T0 + milliseconds(200) + microseconds(33'333));
}

TEST(CaptureFailureReminder, AtMostOncePerTenSeconds) {
    CaptureFailure f{T0, T0};
    EXPECT_FALSE(failure_reminder(f, T0 + milliseconds(9'999)));
    EXPECT_EQ(failure_reminder(f, T0 + milliseconds(10'500)), "capture toujours en échec depuis 10 s, nouvel essai");
    EXPECT_FALSE(failure_reminder(f, T0 + milliseconds(15'000)));
    EXPECT_EQ(failure_reminder(f, T0 + milliseconds(20'600)), "capture toujours en échec depuis 20 s, nouvel essai");
}

TEST(CaptureScreens, ChangeKinds) {
    const zanur::display::ScreenInfo a{.id = 1, .w = 1920, .h = 1080, .index = 0, .pw = 1920, .ph = 1080, .primary = true};
    zanur::display::ScreenInfo b{.id = 2, .x = 1920, .w = 1280, .h = 1024, .index = 1, .pw = 1280, .ph = 1024};
    zanur::display::ScreenInfo a_scaled = a;
    a_scaled.scale = 1.5;
    zanur::display::ScreenInfo b_moved = b;
    b_moved.x = -1280;
    zanur::display::ScreenInfo b_replaced = b;
    b_replaced.id = 3;
    using V = std::vector<zanur::display::ScreenInfo>;
    struct Case {
        V published, fresh;
        ScreensChange want;
    };
    const Case cases[] = {
        {V{a, b}, V{a, b}, ScreensChange::None},
        {V{a, b}, V{}, ScreensChange::None},
        {V{a, b}, V{a_scaled, b}, ScreensChange::Geometry},
        {V{a, b}, V{a, b_moved}, ScreensChange::Geometry},
        {V{a}, V{a, b}, ScreensChange::Set},
        {V{a, b}, V{a}, ScreensChange::Set},
        {V{a, b}, V{a, b_replaced}, ScreensChange::Set},
        {V{a, b}, V{b, a}, ScreensChange::Set},
        {V{}, V{a}, ScreensChange::Set},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(compare_screens(cases[i].published, cases[i].fresh), cases[i].want) << i;
}

}  // namespace
}  // namespace zanur::host::capture

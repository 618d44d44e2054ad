// Idle time from the X screen-saver extension of a private Xvfb, reset by xdotool's input.
#include <gtest/gtest.h>

#include "fixtures/eventually.hpp"
#include "platform/backend.hpp"
#include "fixtures/x_server.hpp"

#include <chrono>
#include <optional>

namespace zanur::platform {
namespace {

using namespace std::chrono_literals;

TEST(X11Activity, IdleTimeGrowsAndInputResetsIt) {
    xtest::Xvfb server(640, 480);
    ASSERT_TRUE(server.ok());
    BackendOptions options;
    options.display = server.display();
    auto backend = open_backend(options);
    ASSERT_TRUE(backend.ok());
    auto probe = (*backend)->new_idle_probe();
    ASSERT_TRUE(probe);
    // Time without input is what is measured: the server has had none since it started.
    std::optional<input::IdleTime> before;
    ASSERT_TRUE(zanur::test::eventually([&] {
        before = probe->idle_time();
        return before && before->count() >= 350;
    })) << (before ? before->count() : -1) << " ms";
    // Without input the idle time keeps growing between the probe's looks at the server.
    std::optional<input::IdleTime> later;
    ASSERT_TRUE(zanur::test::eventually([&] {
        later = probe->idle_time();
        return later && later->count() >= before->count() + 100;
    })) << (later ? later->count() : -1) << " ms after " << before->count() << " ms";
    int status = 0;
    const auto moved = std::chrono::steady_clock::now();
    xtest::run_tool(server.display(), {"xdotool", "mousemove", "10", "10"}, &status);
    ASSERT_EQ(status, 0);
    // The probe asks the server on a thread of its own: the input shows within a few looks, and
    // the idle time then counts from the move, so it is no longer than what has passed since (the
    // server counts whole milliseconds of a clock of its own: a little slack).
    std::optional<input::IdleTime> after;
    ASSERT_TRUE(zanur::test::eventually([&] {
        after = probe->idle_time();
        return after && after->count() < later->count();
    })) << (after ? after->count() : -1) << " ms";
    const auto since_move = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moved);
    EXPECT_LE(after->count(), since_move.count() + 20) << "the idle time does not count from the move";
}

}  // namespace
}  // namespace zanur::platform

// Idle time from the X screen-saver extension of a private Xvfb, reset by xdotool's input.
#include <gtest/gtest.h>

#include "platform/backend.hpp"
#include "fixtures/x_server.hpp"

#include <thread>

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
    std::this_thread::sleep_for(400ms);  // time without input is what is measured
    const auto before = probe->idle_time();
    ASSERT_TRUE(before);
    EXPECT_GE(before->count(), 350);
    // Without input the idle time keeps growing between the probe's looks at the server.
    std::this_thread::sleep_for(120ms);
    const auto later = probe->idle_time();
    ASSERT_TRUE(later);
    EXPECT_GE(later->count(), before->count() + 100);
    int status = 0;
    xtest::run_tool(server.display(), {"xdotool", "mousemove", "10", "10"}, &status);
    ASSERT_EQ(status, 0);
    // The probe asks the server on a thread of its own: the input shows within a few looks.
    std::optional<input::IdleTime> after;
    for (int i = 0; i < 100; ++i) {
        after = probe->idle_time();
        ASSERT_TRUE(after);
        if (after->count() < later->count()) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(after->count(), later->count());
    EXPECT_LT(after->count(), 300);
}

}  // namespace
}  // namespace zanur::platform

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
    auto backend = open_backend(BackendKind::X11, options);
    ASSERT_TRUE(backend.ok());
    auto probe = (*backend)->new_idle_probe();
    ASSERT_TRUE(probe);
    std::this_thread::sleep_for(400ms);  // time without input is what is measured
    const auto before = probe->idle_time();
    ASSERT_TRUE(before);
    EXPECT_GE(before->count(), 350);
    int status = 0;
    xtest::run_tool(server.display(), {"xdotool", "mousemove", "10", "10"}, &status);
    ASSERT_EQ(status, 0);
    const auto after = probe->idle_time();
    ASSERT_TRUE(after);
    EXPECT_LT(after->count(), before->count());
    EXPECT_LT(after->count(), 300);
}

}  // namespace
}  // namespace zanur::platform

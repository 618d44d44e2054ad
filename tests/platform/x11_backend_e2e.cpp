// The X11 backend on a server that resets whenever its last client leaves (the X default, and
// what a bare Xvfb does): objects made one after another right after the backend opens must
// all reach the display.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/child_process.hpp"
#include "platform/backend.hpp"
#include "platform/x11/x11_connection.hpp"

namespace zanur::platform {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the server takes connections again after a reset.
bool reachable(const std::string& display) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (x11::Connection::open(display)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(X11Backend, ObjectsMadeRightAfterOpeningReachAServerThatResets) {
    auto server = xtest::start_display_server({"Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, 10s);
    ASSERT_TRUE(server.error.empty()) << server.error;
    BackendOptions options;
    options.display = server.display;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Nobody else is connected: the last connection to leave starts a server reset.
        ASSERT_TRUE(reachable(server.display));
        auto backend = open_backend(BackendKind::X11, options);
        ASSERT_TRUE(backend);
        auto capturer = backend.value()->new_capturer();
        auto injector = backend.value()->new_injector();
        ASSERT_TRUE(capturer);
        ASSERT_TRUE(injector);
        auto screens = capturer->screens();
        ASSERT_TRUE(screens);
        EXPECT_EQ(screens->size(), 1u);
    }
    xtest::stop_child(server.pid);
}

}  // namespace
}  // namespace zanur::platform

// The X11 backend on a server that resets whenever its last client leaves (the X default, and
// what a bare Xvfb does): objects made one after another right after the backend opens must
// all reach the display.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/child_process.hpp"
#include "platform/backend.hpp"

namespace zanur::platform {
namespace {

using namespace std::chrono_literals;

// A server of its own, ended however the test ends.
struct ResettingServer {
    xtest::StartedServer started =
        xtest::start_display_server({"Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, 10s);
    ~ResettingServer() { xtest::stop_child(started.pid); }
};

// Opens the backend once the server takes connections again (it may still be resetting after
// the previous clients left): bounded.
std::shared_ptr<Backend> open_when_ready(const BackendOptions& options) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (auto backend = open_backend(options)) return backend.value();
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

TEST(X11Backend, ObjectsMadeRightAfterOpeningReachAServerThatResets) {
    ResettingServer server;
    ASSERT_TRUE(server.started.error.empty()) << server.started.error;
    BackendOptions options;
    options.display = server.started.display;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Nobody else is connected: the backend's own connection is the server's only client.
        auto backend = open_when_ready(options);
        ASSERT_TRUE(backend);
        auto capturer = backend->new_capturer();
        auto injector = backend->new_injector();
        ASSERT_TRUE(capturer);
        ASSERT_TRUE(injector);
        auto screens = capturer->screens();
        ASSERT_TRUE(screens);
        EXPECT_EQ(screens->size(), 1u);
    }
}

}  // namespace
}  // namespace zanur::platform

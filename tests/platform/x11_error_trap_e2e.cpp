// The X error trap without its sync: right after a request that waited for its reply, the errors
// of that request and of every request sent before it under the trap have already been counted.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>

#include "fixtures/x_server.hpp"
#include "platform/x11/connection.hpp"

namespace zanur::x11 {
namespace {

// No client made this window: every request on it fails with BadWindow.
constexpr Window missing_window = 0x1FFFFF;

void ask_focus(Display* dpy) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);  // waits for its reply
}

TEST(X11ErrorTrap, ErrorsBeforeAReplyAreCountedWithoutASync) {
    xtest::Xvfb server(320, 240);
    ASSERT_TRUE(server.ok());
    auto c = Connection::open(server.display());
    ASSERT_TRUE(c);
    Display* dpy = c->display();

    struct Case {
        std::string name;
        std::function<void()> requests;
        bool failed;
    };
    const Case cases[] = {
        {"a reply alone", [&] { ask_focus(dpy); }, false},
        {"a failed request without reply, then a reply",
         [&] {
             XMapWindow(dpy, missing_window);
             ask_focus(dpy);
         },
         true},
        {"several failed requests, then a reply",
         [&] {
             XMapWindow(dpy, missing_window);
             XRaiseWindow(dpy, missing_window);
             XUnmapWindow(dpy, missing_window);
             ask_focus(dpy);
         },
         true},
        {"a request whose reply is the error",
         [&] {
             XWindowAttributes a{};
             XGetWindowAttributes(dpy, missing_window, &a);
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ErrorTrap trap(dpy);
        k.requests();
        EXPECT_EQ(trap.failed_after_reply(), k.failed);
        // The synced answer agrees: nothing was still on its way.
        EXPECT_EQ(trap.failed(), k.failed);
    }
}

}  // namespace
}  // namespace zanur::x11

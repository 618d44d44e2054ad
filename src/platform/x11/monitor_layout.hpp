// The monitor layout of one connection, read from RandR once and again only after the server
// says it changed (RandR notifications, the root window's configuration): no X request for it
// on every capture.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/display/screens.hpp"

namespace zanur::x11 {

class MonitorLayout {
public:
    // Asks the server for the notifications that announce a layout change.
    MonitorLayout(Display* dpy, Window root);

    // Every reader of the connection's event queue passes what it takes here, so that no
    // notification is lost to it.
    void note(XEvent& event);

    // The layout, primary first, as of the events passed to note(): the owner of the connection
    // passes it the waiting events first.
    const std::vector<display::MonitorRecord>& current();

private:
    Display* dpy_;
    Window root_;
    int randr_event_ = -1;
    bool stale_ = true;
    std::vector<display::MonitorRecord> monitors_;
};

}  // namespace zanur::x11

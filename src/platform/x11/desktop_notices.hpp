// What one connection learns from the server's notifications: the monitor layout and the pointer,
// each read again only after the server announced a change. Every reader of the connection's event
// queue passes what it takes to note(), so that no notification is lost.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "platform/x11/monitor_layout.hpp"
#include "platform/x11/pointer.hpp"

namespace zanur::x11 {

class DesktopNotices {
public:
    DesktopNotices(Display* dpy, Window root) : dpy_(dpy), layout_(dpy, root), pointer_(dpy, root) {}

    void note(XEvent& event) {
        layout_.note(event);
        pointer_.note(event);
    }

    // The layout, primary first, after the events waiting on the connection.
    const std::vector<display::MonitorRecord>& monitors() {
        take_events();
        return layout_.current();
    }

    // The pointer now, after the events waiting on the connection; nothing when XFixes is missing
    // or a query fails.
    const std::optional<PointerImage>& pointer() {
        take_events();
        return pointer_.read();
    }

private:
    void take_events() {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            note(e);
        }
    }

    Display* dpy_;
    MonitorLayout layout_;
    PointerWatch pointer_;
};

}  // namespace zanur::x11

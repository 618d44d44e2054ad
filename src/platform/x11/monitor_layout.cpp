#include "platform/x11/monitor_layout.hpp"

#include <X11/extensions/Xrandr.h>

#include "platform/x11/connection.hpp"

namespace zanur::x11 {

MonitorLayout::MonitorLayout(Display* dpy, Window root) : dpy_(dpy), root_(root) {
    int error_base = 0;
    if (XRRQueryExtension(dpy, &randr_event_, &error_base))
        XRRSelectInput(dpy, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
        randr_event_ = -1;
    // A monitor set by a client (no output behind it) is announced by a configuration notice of
    // the root window only.
    XWindowAttributes attrs{};
    XGetWindowAttributes(dpy, root, &attrs);
    XSelectInput(dpy, root, attrs.your_event_mask | StructureNotifyMask);
}

void MonitorLayout::note(XEvent& event) {
    if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
        stale_ = true;
    } else if (randr_event_ >= 0 &&
               (event.type == randr_event_ + RRScreenChangeNotify || event.type == randr_event_ + RRNotify)) {
        // Keeps Xlib's own idea of the screen size current.
        XRRUpdateConfiguration(&event);
        stale_ = true;
    }
}

const std::vector<display::MonitorRecord>& MonitorLayout::current() {
    if (stale_) {
        // Cleared before the read: a change announced while it runs makes the next call read again.
        stale_ = false;
        monitors_ = monitors(dpy_, root_);
    }
    return monitors_;
}

}  // namespace zanur::x11

// What one connection learns from the server's notifications: the monitor layout and the pointer,
// each read again only after the server announced a change, and which damage objects were
// damaged. Every reader of the connection's event queue passes what it takes to note(), so that
// no notification is lost.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/x11/monitor_layout.hpp"
#include "platform/x11/pointer.hpp"

namespace zanur::x11 {

class DesktopNotices {
public:
    DesktopNotices(Display* dpy, Window root) : dpy_(dpy), layout_(dpy, root), pointer_(dpy, root) {
        int event_base = 0, error_base = 0;
        if (XDamageQueryExtension(dpy, &event_base, &error_base)) damage_event_ = event_base + XDamageNotify;
    }

    void note(XEvent& event) {
        layout_.note(event);
        pointer_.note(event);
        if (event.type == damage_event_) {
            const Damage d = reinterpret_cast<const XDamageNotifyEvent&>(event).damage;
            if (std::find(damaged_.begin(), damaged_.end(), d) == damaged_.end()) damaged_.push_back(d);
        }
    }

    // Takes the events waiting on the connection.
    void take_events() {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            note(e);
        }
    }

    // Whether the server reported `damage` damaged since the last call for it. A damage object
    // made to report when its region becomes non-empty reports again after each subtraction, so
    // without a notice its region is still empty and need not be fetched.
    bool take_damage_notice(Damage damage) {
        const auto it = std::find(damaged_.begin(), damaged_.end(), damage);
        if (it == damaged_.end()) return false;
        damaged_.erase(it);
        return true;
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
    Display* dpy_;
    MonitorLayout layout_;
    PointerWatch pointer_;
    int damage_event_ = -1;         // -1 without the damage extension
    std::vector<Damage> damaged_;  // reported since their owners last asked
};

}  // namespace zanur::x11

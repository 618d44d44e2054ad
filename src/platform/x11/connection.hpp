// One connection to an X display per platform object (objects move between threads, so
// none shares a connection), with X errors trapped as values instead of ending the process.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/display/screens.hpp"

namespace zanur::x11 {

class Connection {
public:
    // Nothing when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<Connection> open(const std::string& name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return dpy_; }
    Window root() const { return root_; }
    int screen() const { return screen_; }
    const std::string& name() const { return name_; }

private:
    Connection(Display* dpy, std::string name);
    Display* dpy_;
    Window root_;
    int screen_;
    std::string name_;
};

// Counts the X errors raised on this thread while it lives; `failed` syncs first so that
// every request sent so far has been answered.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* dpy);
    ~ErrorTrap();
    bool failed();
    // The same without the sync, for use right after a request that waited for its reply: the
    // server answers in order, so the errors of every request sent before it have come in with
    // that reply already. Saves a round trip (the sync) on each capture and idle-time look.
    bool failed_after_reply() const;
    int last_error() const;

private:
    Display* dpy_;
    int saved_count_;
};

// Monitors from RandR (the whole root window when RandR has none), primary first.
std::vector<display::MonitorRecord> monitors(Display* dpy, Window root);

// Effective DPI / 96 from the desktop's Xft.dpi setting; 1.0 when it has none.
double desktop_scale(Display* dpy);

// The name of the X11 backend's environment variable of the display ("DISPLAY").
inline constexpr const char* DISPLAY_ENV = "DISPLAY";

}  // namespace zanur::x11

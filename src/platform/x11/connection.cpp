#include "platform/x11/connection.hpp"

#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zanur::x11 {

namespace {

thread_local int error_count = 0;
thread_local int last_error_code = 0;

int record_error(Display*, XErrorEvent* event) {
    ++error_count;
    last_error_code = event->error_code;
    return 0;
}

// The handler is process-wide in Xlib; ours only counts, per thread.
void install_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(record_error);
    });
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& name) {
    install_handler_once();
    Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!dpy) return nullptr;
    return std::unique_ptr<Connection>(new Connection(dpy, name));
}

Connection::Connection(Display* dpy, std::string name)
    : dpy_(dpy), root_(DefaultRootWindow(dpy)), screen_(DefaultScreen(dpy)), name_(std::move(name)) {}

Connection::~Connection() { XCloseDisplay(dpy_); }

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), saved_count_(error_count) {}
ErrorTrap::~ErrorTrap() = default;

bool ErrorTrap::failed() {
    XSync(dpy_, False);
    return failed_after_reply();
}

bool ErrorTrap::failed_after_reply() const { return error_count != saved_count_; }

int ErrorTrap::last_error() const { return last_error_code; }

std::vector<display::MonitorRecord> monitors(Display* dpy, Window root) {
    std::vector<display::MonitorRecord> out;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base)) {
        ErrorTrap trap(dpy);
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count);
        if (!trap.failed() && list) {
            for (int i = 0; i < count; ++i) {
                const XRRMonitorInfo& m = list[i];
                display::MonitorRecord r;
                r.left = m.x;
                r.top = m.y;
                r.right = m.x + m.width;
                r.bottom = m.y + m.height;
                r.handle = m.name;
                r.primary = m.primary != 0;
                if (char* n = XGetAtomName(dpy, m.name)) {
                    r.name = n;
                    XFree(n);
                }
                out.push_back(std::move(r));
            }
        }
        if (list) XRRFreeMonitors(list);
    }
    if (out.empty()) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, root, &a);
        display::MonitorRecord r;
        r.right = a.width;
        r.bottom = a.height;
        r.handle = root;
        r.name = "root";
        r.primary = true;
        out.push_back(r);
    }
    return display::order_primary_first(std::move(out));
}

double desktop_scale(Display* dpy) {
    const char* resources = XResourceManagerString(dpy);
    if (!resources) return 1.0;
    // Lines of "name:\tvalue"; only Xft.dpi matters here.
    const char* p = resources;
    while (p && *p) {
        const char* end = std::strchr(p, '\n');
        const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (len > 8 && std::strncmp(p, "Xft.dpi:", 8) == 0) {
            const std::string value(p + 8, len - 8);
            return display::scale_from_dpi(std::strtod(value.c_str(), nullptr));
        }
        p = end ? end + 1 : nullptr;
    }
    return 1.0;
}

}  // namespace zanur::x11

#include "platform/x11/pointer.hpp"

#include "platform/x11/connection.hpp"

#include <X11/extensions/Xfixes.h>

#include <string_view>

namespace zanur::x11 {

std::optional<PointerImage> read_pointer(Display* dpy) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base)) return std::nullopt;
    ErrorTrap trap(dpy);
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    if (trap.failed_after_reply() || !image) {
        if (image) XFree(image);
        return std::nullopt;
    }
    PointerImage p;
    // Serial 0 is a valid X serial; shift it so that 0 can mean "no pointer".
    p.serial = static_cast<std::uint64_t>(image->cursor_serial) + 1;
    p.x = image->x;
    p.y = image->y;
    p.width = image->width;
    p.height = image->height;
    p.hot_x = image->xhot;
    p.hot_y = image->yhot;
    if (image->name) p.name = image->name;
    p.bgra.resize(std::size_t{p.width} * p.height * 4);
    for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i) {
        // Premultiplied ARGB in the low 32 bits of each long.
        const auto v = static_cast<std::uint32_t>(image->pixels[i]);
        const std::uint32_t a = v >> 24;
        std::uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        if (a != 0 && a != 255) {
            r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
        }
        p.bgra[i * 4] = static_cast<std::uint8_t>(b);
        p.bgra[i * 4 + 1] = static_cast<std::uint8_t>(g);
        p.bgra[i * 4 + 2] = static_cast<std::uint8_t>(r);
        p.bgra[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    XFree(image);
    return p;
}

PointerWatch::PointerWatch(Display* dpy, Window root) : dpy_(dpy), root_(root) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base)) return;
    cursor_event_ = event_base + XFixesCursorNotify;
    XFixesSelectCursorInput(dpy, root, XFixesDisplayCursorNotifyMask);
}

void PointerWatch::note(const XEvent& event) {
    if (cursor_event_ >= 0 && event.type == cursor_event_) stale_ = true;
}

const std::optional<PointerImage>& PointerWatch::read() {
    if (stale_ || !pointer_) {
        // Cleared before the read: a change announced while it runs makes the next look read again.
        stale_ = false;
        pointer_ = read_pointer(dpy_);
        return pointer_;
    }
    Window root = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(dpy_, root_, &root, &child, &x, &y, &window_x, &window_y, &buttons)) {
        // On another screen of the display: read in full again when it comes back.
        pointer_.reset();
        return pointer_;
    }
    pointer_->x = x;
    pointer_->y = y;
    return pointer_;
}

std::uint8_t pointer_kind(const std::string& name) {
    struct Entry {
        std::string_view name;
        std::uint8_t kind;
    };
    static constexpr Entry table[] = {
        {"left_ptr", 1},           {"default", 1},           {"arrow", 1},
        {"xterm", 2},              {"text", 2},              {"ibeam", 2},
        {"hand2", 3},              {"hand1", 3},             {"pointer", 3},
        {"watch", 4},              {"wait", 4},              {"left_ptr_watch", 5},
        {"progress", 5},           {"crosshair", 6},         {"cross", 6},
        {"fleur", 7},              {"move", 7},              {"all-scroll", 7},
        {"sb_v_double_arrow", 8},  {"ns-resize", 8},         {"sb_h_double_arrow", 9},
        {"ew-resize", 9},          {"bottom_right_corner", 10}, {"nwse-resize", 10},
        {"bottom_left_corner", 11}, {"nesw-resize", 11},     {"crossed_circle", 12},
        {"not-allowed", 12},       {"question_arrow", 13},   {"help", 13},
    };
    for (const Entry& e : table)
        if (e.name == name) return e.kind;
    return 0;
}

}  // namespace zanur::x11

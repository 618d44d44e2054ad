// The X pointer through XFixes: position, the shape's serial and its image.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zanur::x11 {

struct PointerImage {
    std::uint64_t serial = 0;  // changes whenever the shape changes
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::vector<std::uint8_t> bgra;  // straight alpha
    std::string name;                // the shape's name in the cursor theme, if it has one
};

// Nothing when XFixes is missing or the query fails.
std::optional<PointerImage> read_pointer(Display* dpy);

// The pointer of one connection without its image read on every look: XFixes announces each
// change of shape, and between two changes a position query is all a look costs.
class PointerWatch {
public:
    // Asks the server for the notifications of shape changes.
    PointerWatch(Display* dpy, Window root);

    // Every reader of the connection's event queue passes what it takes here, so that no
    // notification is lost to it.
    void note(const XEvent& event);

    // The pointer now, as of the events passed to note(); nothing when XFixes is missing or a
    // query fails.
    const std::optional<PointerImage>& read();

private:
    Display* dpy_;
    Window root_;
    int cursor_event_ = -1;  // XFixes' shape-change notification; -1 without XFixes
    bool stale_ = true;      // the shape must be read again
    std::optional<PointerImage> pointer_;
};

// The standard kind of a themed pointer name (arrow 1, I-beam 2, hand 3 … help 13), else 0.
std::uint8_t pointer_kind(const std::string& name);

}  // namespace zanur::x11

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

// The standard kind of a themed pointer name (arrow 1, I-beam 2, hand 3 … help 13), else 0.
std::uint8_t pointer_kind(const std::string& name);

}  // namespace zanur::x11

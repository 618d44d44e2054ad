// The technician's marks on the host's screens: the remote pointer and the strokes, with the
// limits the host enforces before it hands a new state to the overlay windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zanur::overlay {

// The drawing tools a stroke can carry; any other kind value is drawn as a highlight.
inline constexpr std::uint8_t TOOL_ARROW = 0;
inline constexpr std::uint8_t TOOL_CIRCLE = 1;
inline constexpr std::uint8_t TOOL_HIGHLIGHT = 2;

inline constexpr std::size_t MAX_STROKES = 512;

// x and y are fractions of the screen's width and height.
struct OverlayPointer {
    std::uint64_t screen = 0;
    double x = 0, y = 0;
};

// Two points as fractions of the screen; an arrow points from point 0 to point 1, a circle is
// the ellipse inscribed in their box, a highlight fills the box.
struct OverlayStroke {
    std::uint64_t screen = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint8_t kind = TOOL_ARROW;
};

// Numeric equality (so 0.0 equals -0.0), which is what decides whether a layer is redrawn.
bool same_stroke(const OverlayStroke& a, const OverlayStroke& b);

// A finite number in [0, 1].
bool is_unit_fraction(double v);

struct OverlayState {
    std::optional<OverlayPointer> pointer;
    std::vector<OverlayStroke> strokes;  // in the order they were added; later ones draw on top

    // Whether the pointer changed; a present pointer outside the screen is refused.
    bool set_pointer(const std::optional<OverlayPointer>& next);
    // Whether the stroke was kept: at most MAX_STROKES, every coordinate a unit fraction.
    bool push_stroke(const OverlayStroke& stroke);
    void clear_strokes() { strokes.clear(); }
};

}  // namespace zanur::overlay

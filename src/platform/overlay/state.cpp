#include "platform/overlay/state.hpp"

#include <cmath>

namespace zanur::overlay {

bool same_stroke(const OverlayStroke& a, const OverlayStroke& b) {
    return a.screen == b.screen && a.kind == b.kind && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 &&
           a.y1 == b.y1;
}

bool is_unit_fraction(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

bool OverlayState::set_pointer(const std::optional<OverlayPointer>& next) {
    if (next && !(is_unit_fraction(next->x) && is_unit_fraction(next->y))) return false;
    if (!next && !pointer) return false;
    if (next && pointer && next->screen == pointer->screen && next->x == pointer->x && next->y == pointer->y)
        return false;
    pointer = next;
    return true;
}

bool OverlayState::push_stroke(const OverlayStroke& stroke) {
    if (strokes.size() >= MAX_STROKES) return false;
    if (!is_unit_fraction(stroke.x0) || !is_unit_fraction(stroke.y0) || !is_unit_fraction(stroke.x1) ||
        !is_unit_fraction(stroke.y1))
        return false;
    strokes.push_back(stroke);
    return true;
}

}  // namespace zanur::overlay

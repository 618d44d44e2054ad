// Layout: sizes and places every element of a tree inside the window. Pure: text sizes come from
// a TextMeasurer (the toolkit's shaper in the window, a fake one in tests).
#pragma once

#include <vector>

#include "app/ui/kit/element.hpp"

namespace zanur::ui::kit {

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool operator==(const Rect&) const = default;
};

// The part two rectangles share (zero-sized when they do not meet).
Rect intersection(const Rect& a, const Rect& b);
// Whether `inner` lies inside `outer`, give or take half a pixel of rounding.
bool wholly_inside(const Rect& inner, const Rect& outer);

// The laid-out tree: one node per element, children in the element's order (a container, button
// or scroll area has one). Bounds are relative to the parent node's top-left corner.
struct Node {
    Rect bounds;
    std::vector<Node> children;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The size of the text wrapped at word boundaries within `max_width` (which may be infinite).
    virtual Size measure(const Text& text, float max_width) const = 0;
};

Node layout(const Element& root, Size window, const TextMeasurer& measurer);
// The least height an element can be shown at in `width`: laid out as a choice of forms measures
// its forms, each scroll area at its least height.
float least_height(const Element& element, float width, const TextMeasurer& measurer);

// Whether an element fills the space given along each axis (what "follows the content" becomes).
struct FillHint {
    bool width = false;
    bool height = false;
};
FillHint fill_hint(const Element& element);

}  // namespace zanur::ui::kit

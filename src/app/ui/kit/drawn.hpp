// The elements a laid-out tree draws, walked the one way the painter, the pointer, the window
// probe and the layout tests all see them: scroll offsets applied, each element with its bounds in
// the window and the part of the window that the window's edges and its scroll areas leave in
// view, and without what an edge hides.
#pragma once

#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"

namespace zanur::ui::kit {

struct Drawn {
    const Element& element;
    const Node& node;
    const ElementPath& path;
    Rect bounds;   // in window coordinates
    Rect visible;  // what the window's edges and the scroll areas around the element leave in view
};

class DrawnVisitor {
public:
    virtual ~DrawnVisitor() = default;
    // Called before the element's children; false leaves them out.
    virtual bool enter(const Drawn& drawn) = 0;
    // Called after the children of an element entered with true.
    virtual void leave(const Drawn&) {}
};

// The root's bounds are the window.
void walk_drawn(const Element& root, const Node& layout, const ScrollPositions& scrolls, DrawnVisitor& visitor);

// What an edge (the window's or a scroll area's) hides, as nothing shown is cut through: a control
// (a button or a text input: a sliver of one carries no label), a picture (an icon), a box (a
// container drawn with a style: a badge, a bubble, a dot) and a container kept whole are shown
// whole or not at all; a text shows the lines the edge leaves whole. A box larger than the view it
// is shown in shows the lines it holds that the edge leaves whole, and is left out whole rather
// than drawn empty when none is. A card's frame gives way instead (frame_drawn).
bool hidden_by_cut(const Element& element, const Node& node, const Rect& bounds, const Rect& visible);
// Whether a drawn element's frame (a styled container's background and border) is drawn: whole,
// or not at all where an edge cuts a card.
bool frame_drawn(const Drawn& drawn);
// The band of a text's lines that `visible` leaves whole: empty when none is.
Rect whole_lines(const Text& text, const Rect& bounds, const Rect& visible);

}  // namespace zanur::ui::kit

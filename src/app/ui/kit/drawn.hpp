// The elements a laid-out tree draws, walked the one way the painter, the pointer, the window
// probe and the layout tests all see them: scroll offsets applied, each element with its bounds in
// the window and the part of the window its scroll areas leave in view, and without what an
// edge hides whole (layout.hpp's hidden_by_cut).
#pragma once

#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"

namespace zanur::ui::kit {

struct Drawn {
    const Element& element;
    const Node& node;
    const ElementPath& path;
    Rect bounds;   // in window coordinates
    Rect visible;  // what the scroll areas around the element leave in view
};

class DrawnVisitor {
public:
    virtual ~DrawnVisitor() = default;
    // Called before the element's children; false leaves them out.
    virtual bool enter(const Drawn& drawn) = 0;
    // Called after the children of an element entered with true.
    virtual void leave(const Drawn&) {}
};

void walk_drawn(const Element& root, const Node& layout, const ScrollPositions& scrolls, DrawnVisitor& visitor);

}  // namespace zanur::ui::kit

#include "app/ui/kit/drawn.hpp"

namespace zanur::ui::kit {

namespace {

struct Walk {
    const ScrollPositions& scrolls;
    DrawnVisitor& visitor;
    ElementPath path;

    void visit(const Element& element, const Node& node, Point origin, Rect visible) {
        const Rect bounds{origin.x + node.bounds.x, origin.y + node.bounds.y, node.bounds.width, node.bounds.height};
        // Nothing of an element in no room (an alternative not chosen), nor of one an edge hides.
        if (bounds.width <= 0 || bounds.height <= 0 || hidden_by_cut(element, bounds, visible)) return;
        const Drawn drawn{element, node, path, bounds, visible};
        if (!visitor.enter(drawn)) return;
        Point inner{bounds.x, bounds.y};
        if (const auto* s = std::get_if<Scroll>(&element.node); s && !node.children.empty()) {
            inner.y -= scrolls.offset(path, *s, node.children.front().bounds.height, bounds.height);
            visible = intersection(visible, bounds);
        }
        const auto children = children_of(element);
        for (std::size_t i = 0; i < children.size() && i < node.children.size(); ++i) {
            path.push_back(static_cast<std::uint16_t>(i));
            visit(children[i], node.children[i], inner, visible);
            path.pop_back();
        }
        visitor.leave(drawn);
    }
};

}  // namespace

void walk_drawn(const Element& root, const Node& layout, const ScrollPositions& scrolls, DrawnVisitor& visitor) {
    Walk walk{scrolls, visitor, {}};
    walk.visit(root, layout, {0, 0}, everywhere());
}

}  // namespace zanur::ui::kit

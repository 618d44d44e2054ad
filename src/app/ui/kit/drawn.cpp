#include "app/ui/kit/drawn.hpp"

#include <algorithm>
#include <cmath>

namespace zanur::ui::kit {

namespace {

constexpr float slack = 0.5f;  // half a pixel either way is rounding, not a cut

bool shown_whole(const Element& element) {
    const auto* container = std::get_if<Container>(&element.node);
    return std::holds_alternative<Button>(element.node) || std::holds_alternative<Input>(element.node) ||
           std::holds_alternative<Canvas>(element.node) || (container && container->keep_whole);
}

bool is_box(const Element& element) {
    const auto* container = std::get_if<Container>(&element.node);
    return container && container->style;
}

// Whether anything an element holds reads whole in `visible`: a line of text, a control. A scroll
// area holds its own lines; what it shows is its own matter. `found_any` says whether it holds
// anything to read at all.
bool holds_a_whole_line(const Element& element, const Node& node, Point origin, const Rect& visible, bool& found_any) {
    const Rect bounds{origin.x + node.bounds.x, origin.y + node.bounds.y, node.bounds.width, node.bounds.height};
    if (bounds.width <= 0 || bounds.height <= 0 || std::holds_alternative<Scroll>(element.node)) return false;
    if (const auto* text = std::get_if<Text>(&element.node)) {
        found_any = true;
        return whole_lines(*text, bounds, visible).height > 0;
    }
    if (shown_whole(element)) {
        found_any = true;
        return wholly_inside(bounds, visible);
    }
    const auto children = children_of(element);
    for (std::size_t i = 0; i < children.size() && i < node.children.size(); ++i)
        if (holds_a_whole_line(children[i], node.children[i], {bounds.x, bounds.y}, visible, found_any)) return true;
    return false;
}

struct Walk {
    const ScrollPositions& scrolls;
    DrawnVisitor& visitor;
    ElementPath path;

    void visit(const Element& element, const Node& node, Point origin, Rect visible) {
        const Rect bounds{origin.x + node.bounds.x, origin.y + node.bounds.y, node.bounds.width, node.bounds.height};
        // Nothing of an element in no room (an alternative not chosen), nor of one an edge hides.
        if (bounds.width <= 0 || bounds.height <= 0 || hidden_by_cut(element, node, bounds, visible)) return;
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

Rect whole_lines(const Text& text, const Rect& bounds, const Rect& visible) {
    const Rect none{bounds.x, bounds.y, bounds.width, 0};
    if (bounds.x < visible.x - slack || bounds.x + bounds.width > visible.x + visible.width + slack) return none;
    const float line = text.size * line_height_factor;
    // Counted in lines, a line that ends exactly on the slack's edge is whole: the division's
    // rounding must not drop it where the box around it, compared in pixels, is whole.
    constexpr float rounding = 1e-3f;
    const float lines = std::floor((bounds.height + slack) / line + rounding);
    // The first and the last line the edges leave whole, counted from the text's top.
    const float first = std::max(std::ceil((visible.y - bounds.y - slack) / line - rounding), 0.0f);
    const float last = std::min(std::floor((visible.y + visible.height - bounds.y + slack) / line + rounding), lines);
    if (last <= first) return none;
    return {bounds.x, bounds.y + first * line, bounds.width, (last - first) * line};
}

bool hidden_by_cut(const Element& element, const Node& node, const Rect& bounds, const Rect& visible) {
    if (shown_whole(element)) return !wholly_inside(bounds, visible);
    if (const auto* text = std::get_if<Text>(&element.node)) return whole_lines(*text, bounds, visible).height <= 0;
    if (!is_box(element) || std::get<Container>(element.node).frame_gives_way) return false;
    // A box (a pill, a dot, a bubble) that an edge cuts is left out whole, as a control is,
    // unless it is larger than the view it is shown in and could never be seen whole.
    const bool fits_the_view = bounds.width <= visible.width + slack && bounds.height <= visible.height + slack;
    if (!wholly_inside(bounds, visible) && fits_the_view) return true;
    // Even a box inside the view: what it holds may run past its own edge where it was squeezed.
    bool found_any = false;
    const Point origin{bounds.x - node.bounds.x, bounds.y - node.bounds.y};
    return !holds_a_whole_line(element, node, origin, visible, found_any) && found_any;
}

bool frame_drawn(const Drawn& drawn) {
    const auto* container = std::get_if<Container>(&drawn.element.node);
    if (!container || !container->style) return false;
    return !container->frame_gives_way || wholly_inside(drawn.bounds, drawn.visible);
}

void walk_drawn(const Element& root, const Node& layout, const ScrollPositions& scrolls, DrawnVisitor& visitor) {
    Walk walk{scrolls, visitor, {}};
    walk.visit(root, layout, {0, 0}, {0, 0, layout.bounds.width, layout.bounds.height});
}

}  // namespace zanur::ui::kit

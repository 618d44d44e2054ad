#include "app/ui/kit/pointer.hpp"

#include <algorithm>
#include <utility>

namespace zanur::ui::kit {

namespace {

struct HitSearch {
    Point at;
    const ScrollPositions& scrolls;
    ElementPath path;
    std::optional<ElementPath> found;
    std::optional<ElementPath> scroll_found;
    float scroll_content = 0, scroll_viewport = 0;

    void visit(const Element& element, const Node& node, Point origin) {
        const Rect bounds{origin.x + node.bounds.x, origin.y + node.bounds.y, node.bounds.width, node.bounds.height};
        if (!bounds.contains(at)) return;
        if (const auto* button = std::get_if<Button>(&element.node); button && button->on_press) found = path;
        Point inner{bounds.x, bounds.y};
        if (std::holds_alternative<Scroll>(element.node) && !node.children.empty()) {
            const float content = node.children.front().bounds.height;
            inner.y -= scrolls.offset(path, content, bounds.height);
            scroll_found = path;
            scroll_content = content;
            scroll_viewport = bounds.height;
        }
        const auto children = children_of(element);
        for (std::size_t i = 0; i < children.size() && i < node.children.size(); ++i) {
            path.push_back(static_cast<std::uint16_t>(i));
            visit(children[i], node.children[i], inner);
            path.pop_back();
        }
    }
};

}  // namespace

std::span<const Element> children_of(const Element& element) {
    return std::visit(
        [](const auto& e) -> std::span<const Element> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Container> || std::is_same_v<T, Button> || std::is_same_v<T, Scroll>) {
                return e.content;
            } else if constexpr (std::is_same_v<T, Row> || std::is_same_v<T, Column>) {
                return e.children;
            } else {
                return {};
            }
        },
        element.node);
}

float ScrollPositions::offset(const ElementPath& path, float content_height, float viewport_height) const {
    const float most = std::max(content_height - viewport_height, 0.0f);
    const auto it = from_bottom_.find(path);
    const float from_bottom = it == from_bottom_.end() ? 0 : it->second;
    return std::clamp(most - from_bottom, 0.0f, most);
}

void ScrollPositions::scroll(const ElementPath& path, float delta, float content_height, float viewport_height) {
    const float most = std::max(content_height - viewport_height, 0.0f);
    float& from_bottom = from_bottom_[path];
    from_bottom = std::clamp(from_bottom - delta, 0.0f, most);
}

std::optional<ElementPath> button_at(Point at, const Element& root, const Node& layout, const ScrollPositions& scrolls) {
    HitSearch search{at, scrolls, {}, std::nullopt, std::nullopt};
    search.visit(root, layout, {0, 0});
    return search.found;
}

const Element* element_at(const Element& root, const ElementPath& path) {
    const Element* current = &root;
    for (std::uint16_t index : path) {
        const auto children = children_of(*current);
        if (index >= children.size()) return nullptr;
        current = &children[index];
    }
    return current;
}

void Pointer::moved(Point at) { cursor_ = at; }

void Pointer::left() { cursor_.reset(); }

void Pointer::pressed(Point at, const Element& root, const Node& layout) {
    cursor_ = at;
    pressed_ = button_at(at, root, layout, scrolls_);
}

std::optional<UiMessage> Pointer::released(Point at, const Element& root, const Node& layout) {
    cursor_ = at;
    const std::optional<ElementPath> pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed || button_at(at, root, layout, scrolls_) != pressed) return std::nullopt;
    const Element* element = element_at(root, *pressed);
    const auto* button = element ? std::get_if<Button>(&element->node) : nullptr;
    if (!button || !button->on_press) return std::nullopt;
    return button->on_press;
}

void Pointer::wheel(Point at, float delta, const Element& root, const Node& layout) {
    HitSearch search{at, scrolls_, {}, std::nullopt, std::nullopt};
    search.visit(root, layout, {0, 0});
    if (search.scroll_found) scrolls_.scroll(*search.scroll_found, delta, search.scroll_content, search.scroll_viewport);
}

style::ButtonStatus Pointer::status(const ElementPath& path, const Rect& bounds, bool enabled) const {
    if (!enabled) return style::ButtonStatus::Disabled;
    const bool over = cursor_ && bounds.contains(*cursor_);
    if (pressed_ && *pressed_ == path) return over ? style::ButtonStatus::Pressed : style::ButtonStatus::Hovered;
    if (over && !pressed_) return style::ButtonStatus::Hovered;
    return style::ButtonStatus::Active;
}

}  // namespace zanur::ui::kit

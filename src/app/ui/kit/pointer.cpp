#include "app/ui/kit/pointer.hpp"

#include <algorithm>
#include <utility>

#include "app/ui/kit/drawn.hpp"

namespace zanur::ui::kit {

namespace {

// One scroll area under the pointer, as the wheel needs it.
struct ScrollUnder {
    ElementPath path;
    const Scroll* area = nullptr;
    float content = 0, viewport = 0;
};

// An element is reached only inside the bounds of everything around it, and only where it is
// drawn: what an edge hides is not found either.
struct HitSearch final : DrawnVisitor {
    Point at;
    std::optional<ElementPath> found;
    std::optional<ElementPath> counting_found;  // a disabled button counting down to a press
    std::optional<ElementPath> area_found;
    std::optional<ElementPath> input_found;
    std::vector<ScrollUnder> scroll_chain;  // outermost first

    explicit HitSearch(Point p) : at(p) {}

    bool enter(const Drawn& drawn) override {
        if (!drawn.bounds.contains(at)) return false;
        const Element& element = drawn.element;
        if (const auto* button = std::get_if<Button>(&element.node)) {
            if (button->on_press) found = drawn.path;
            else if (button->opens_to) counting_found = drawn.path;
        }
        if (std::holds_alternative<MouseArea>(element.node)) area_found = drawn.path;
        if (std::holds_alternative<Input>(element.node)) input_found = drawn.path;
        if (const auto* s = std::get_if<Scroll>(&element.node); s && !drawn.node.children.empty())
            scroll_chain.push_back({drawn.path, s, drawn.node.children.front().bounds.height, drawn.bounds.height});
        return true;
    }
};

}  // namespace

std::span<const Element> children_of(const Element& element) {
    return std::visit(
        [](const auto& e) -> std::span<const Element> {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Container> || std::is_same_v<T, Button> || std::is_same_v<T, Scroll> ||
                          std::is_same_v<T, MouseArea>) {
                return e.content;
            } else if constexpr (std::is_same_v<T, Row> || std::is_same_v<T, Column>) {
                return e.children;
            } else if constexpr (std::is_same_v<T, Stack>) {
                return e.layers;
            } else if constexpr (std::is_same_v<T, FirstThatFits>) {
                return e.alternatives;
            } else {
                return {};
            }
        },
        element.node);
}

std::span<Element> children_of(Element& element) {
    const std::span<const Element> held = children_of(std::as_const(element));
    return {const_cast<Element*>(held.data()), held.size()};
}

float ScrollPositions::offset(const ElementPath& path, const Scroll& area, float content_height,
                              float viewport_height) const {
    const float most = std::max(content_height - viewport_height, 0.0f);
    const auto it = positions_.find(path);
    const float from_anchor = it == positions_.end() || it->second.screen != area.screen ? 0 : it->second.from_anchor;
    return std::clamp(area.anchored_bottom ? most - from_anchor : from_anchor, 0.0f, most);
}

float ScrollPositions::scroll(const ElementPath& path, const Scroll& area, float delta, float content_height,
                              float viewport_height) {
    const float most = std::max(content_height - viewport_height, 0.0f);
    Position& at = positions_[path];
    if (at.screen != area.screen) at = Position{area.screen, 0};
    const float wanted = at.from_anchor + (area.anchored_bottom ? -delta : delta);
    const float reached = std::clamp(wanted, 0.0f, most);
    at.from_anchor = reached;
    return area.anchored_bottom ? reached - wanted : wanted - reached;
}

void ScrollPositions::keep_only_in(const Element& root) {
    std::map<ElementPath, Position> kept;
    ElementPath path;
    const auto visit = [&](const auto& self, const Element& element) -> void {
        if (const auto* area = std::get_if<Scroll>(&element.node)) {
            const auto it = positions_.find(path);
            if (it != positions_.end() && it->second.screen == area->screen) kept.insert(*it);
        }
        const auto children = children_of(element);
        for (std::size_t i = 0; i < children.size(); ++i) {
            path.push_back(static_cast<std::uint16_t>(i));
            self(self, children[i]);
            path.pop_back();
        }
    };
    visit(visit, root);
    positions_ = std::move(kept);
}

namespace {

HitSearch search_at(Point at, const Element& root, const Node& layout, const ScrollPositions& scrolls) {
    HitSearch search(at);
    walk_drawn(root, layout, scrolls, search);
    return search;
}

template <typename T>
const T* node_at(const Element& root, const std::optional<ElementPath>& path) {
    if (!path) return nullptr;
    const Element* element = element_at(root, *path);
    return element ? std::get_if<T>(&element->node) : nullptr;
}

// What an area that takes presses is known by: what it sends as it is pressed, else as it is released.
std::optional<UiMessage> sent_by(const MouseArea& area) { return area.on_press ? area.on_press : area.on_release; }

// The control a press at the search's point reaches, known by what it sends: the button there,
// else the area that takes presses.
std::optional<UiMessage> control_sends(const HitSearch& hit, const Element& root) {
    if (const auto* button = node_at<Button>(root, hit.found)) return button->on_press;
    if (const auto* area = node_at<MouseArea>(root, hit.area_found)) return sent_by(*area);
    return std::nullopt;
}

// What lies under the search's point for the rule of presses at rest: the control a press
// reaches, else a button counting down to what it will send.
Under control_under(const HitSearch& hit, const Element& root) {
    if (!hit.found) {
        if (const auto* counting = node_at<Button>(root, hit.counting_found)) return {counting->opens_to, true};
    }
    return {control_sends(hit, root), false};
}

}  // namespace

std::optional<ElementPath> button_at(Point at, const Element& root, const Node& layout, const ScrollPositions& scrolls) {
    return search_at(at, root, layout, scrolls).found;
}

std::optional<ElementPath> mouse_area_at(Point at, const Element& root, const Node& layout, const ScrollPositions& scrolls) {
    return search_at(at, root, layout, scrolls).area_found;
}

std::optional<ElementPath> input_at(Point at, const Element& root, const Node& layout, const ScrollPositions& scrolls) {
    return search_at(at, root, layout, scrolls).input_found;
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

void Pointer::seen_at(const PointerAt& at, const Under& under) {
    cursor_ = at.in_window;
    at_rest_.pointer_at(under, at);
}

void Pointer::left() {
    cursor_.reset();
    at_rest_.left();
}

std::optional<UiMessage> Pointer::pressed(const PointerAt& at, const Element& root, const Node& layout) {
    pressed_.reset();
    pressed_area_.reset();
    pressed_sends_.reset();
    const HitSearch hit = search_at(at.in_window, root, layout, scrolls_);
    const auto* button = node_at<Button>(root, hit.found);
    const auto* area = button ? nullptr : node_at<MouseArea>(root, hit.area_found);
    std::optional<UiMessage> sends = control_sends(hit, root);
    seen_at(at, control_under(hit, root));
    if (!at_rest_.lets(sends, at)) return std::nullopt;
    if (focused_ != hit.input_found) edit_value_.reset();
    focused_ = hit.input_found;
    const auto* input = node_at<Input>(root, focused_);
    focused_key_ = input ? input->key : std::string();
    pressed_sends_ = std::move(sends);
    if (button) {
        pressed_ = hit.found;
        return std::nullopt;
    }
    if (!area) return std::nullopt;
    pressed_area_ = hit.area_found;
    return area->on_press;
}

std::optional<UiMessage> Pointer::moved(const PointerAt& at, const Element& root, const Node& layout) {
    const HitSearch hit = search_at(at.in_window, root, layout, scrolls_);
    seen_at(at, control_under(hit, root));
    const auto* area = node_at<MouseArea>(root, hit.area_found);
    return area ? area->on_move : std::nullopt;
}

void Pointer::view_shown(const PointerAt& at, const Element& root, const Node& layout) {
    cursor_ = at.in_window;
    at_rest_.changed(control_under(search_at(at.in_window, root, layout, scrolls_), root), at);
}

const Input* Pointer::focused_input(const Element& root) const { return node_at<Input>(root, focused_); }

void Pointer::keep_focus(const Element& root, const Node& layout) {
    if (!focused_ || focused_key_.empty()) return;
    struct FindInput final : DrawnVisitor {
        const std::string& key;
        std::optional<ElementPath> found;
        explicit FindInput(const std::string& k) : key(k) {}
        bool enter(const Drawn& drawn) override {
            const auto* input = std::get_if<Input>(&drawn.element.node);
            if (input && input->key == key && !found) found = drawn.path;
            return !found;
        }
    } search(focused_key_);
    walk_drawn(root, layout, scrolls_, search);
    if (search.found) {
        focused_ = search.found;
        return;
    }
    // Not drawn: kept where it is while the input is still there (scrolled out of view), else gone.
    const auto* input = node_at<Input>(root, focused_);
    if (!input || input->key != focused_key_) {
        focused_.reset();
        edit_value_.reset();
    }
}

EditCursor Pointer::edit_cursor(std::string_view value) const {
    if (!edit_value_ || *edit_value_ != value) return cursor_at_end(value);
    return edit_;
}

void Pointer::edited(const Edited& result) {
    edit_ = result.cursor;
    edit_value_ = result.value;
}

bool Pointer::over_hand_area(const Element& root, const Node& layout) const {
    if (!cursor_) return false;
    const auto* area = node_at<MouseArea>(root, mouse_area_at(*cursor_, root, layout, scrolls_));
    return area && area->pointing_hand;
}

std::optional<UiMessage> Pointer::released(const PointerAt& at, const Element& root, const Node& layout) {
    const HitSearch hit = search_at(at.in_window, root, layout, scrolls_);
    seen_at(at, control_under(hit, root));
    const std::optional<UiMessage> sends = std::exchange(pressed_sends_, std::nullopt);
    if (const auto area_path = std::exchange(pressed_area_, std::nullopt)) {
        const auto* area = node_at<MouseArea>(root, area_path);
        return area ? area->on_release : std::nullopt;
    }
    const std::optional<ElementPath> pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed || hit.found != pressed) return std::nullopt;
    // Another control may have taken the pressed one's place while the button was held down (the
    // host's answer to the press before): the release sends only what the press reached.
    const auto* button = node_at<Button>(root, pressed);
    if (!button || !button->on_press || button->on_press != sends) return std::nullopt;
    return sends;
}

void Pointer::wheel(Point at, float delta, const Element& root, const Node& layout) {
    const HitSearch search = search_at(at, root, layout, scrolls_);
    for (auto area = search.scroll_chain.rbegin(); area != search.scroll_chain.rend() && delta != 0; ++area)
        delta = scrolls_.scroll(area->path, *area->area, delta, area->content, area->viewport);
    at_rest_.scrolled(control_under(search_at(at, root, layout, scrolls_), root));
}

style::ButtonStatus Pointer::status(const ElementPath& path, const Rect& bounds, bool enabled) const {
    if (!enabled) return style::ButtonStatus::Disabled;
    const bool over = cursor_ && bounds.contains(*cursor_);
    if (pressed_ && *pressed_ == path) return over ? style::ButtonStatus::Pressed : style::ButtonStatus::Hovered;
    if (over && !pressed_) return style::ButtonStatus::Hovered;
    return style::ButtonStatus::Active;
}

}  // namespace zanur::ui::kit

// Pointer: turns the mouse on a laid-out element tree into interface messages. Buttons are known
// by their place in the tree (the child indices from the root), which a rebuilt tree keeps, so
// a press survives a view pass between press and release, and by what they send, so that a
// release sends only what the press reached. A control that came under the resting pointer takes
// a press only once the person could have seen it (press_at_rest.hpp). It also keeps each scroll
// area's distance from the bottom end: a scroll area shows the newest content until the user
// scrolls up.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/ui/kit/element.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/press_at_rest.hpp"
#include "app/ui/kit/text_edit.hpp"

namespace zanur::ui::kit {

using ElementPath = std::vector<std::uint16_t>;

// The children an element holds, in the order of its node's children.
std::span<const Element> children_of(const Element& element);
std::span<Element> children_of(Element& element);

class ScrollPositions {
public:
    // How far the content is moved up: the anchored end stays in view unless the user scrolled.
    float offset(const ElementPath& path, const Scroll& area, float content_height, float viewport_height) const;
    // Moves the content by `delta` pixels (positive: towards the bottom end) as far as it goes;
    // returns the part of `delta` left over at the content's end.
    float scroll(const ElementPath& path, const Scroll& area, float delta, float content_height, float viewport_height);
    // Forgets the positions of areas the tree no longer holds, so that a screen opened again starts
    // afresh even where no other screen's area took its place in between.
    void keep_only_in(const Element& root);

private:
    struct Position {
        std::string screen;
        float from_anchor = 0;  // the distance from the anchored end
    };
    std::map<ElementPath, Position> positions_;
};

class Pointer {
public:
    explicit Pointer(RestRule rest = {}) : at_rest_(rest) {}

    void left();  // the pointer left the window
    // A press gives the keyboard to the text input under `at` (or takes it away); outside any
    // button it yields the press message of the mouse area under `at`. A press on a control that
    // came under the resting pointer a moment ago goes nowhere.
    std::optional<UiMessage> pressed(const PointerAt& at, const Element& root, const Node& layout);
    // The movement message of the mouse area under `at`.
    std::optional<UiMessage> moved(const PointerAt& at, const Element& root, const Node& layout);
    // The window shows a new layout, or stands elsewhere, under the pointer resting at `at`:
    // whatever control now lies under it came there at rest.
    void view_shown(const PointerAt& at, const Element& root, const Node& layout);
    // The message of the enabled button under `at`, when the press started on that same button
    // and it still sends what it sent then; else the release message of the mouse area the press
    // started on.
    std::optional<UiMessage> released(const PointerAt& at, const Element& root, const Node& layout);
    // Scrolls the innermost scroll area under `at`; what it cannot take, at its end, goes on to
    // the area around it, as nested scroll views do. What the wheel brings under the pointer is
    // the person's doing: it takes presses at once.
    void wheel(Point at, float delta, const Element& root, const Node& layout);

    // The control under the pointer that a press would not reach at `now` (the window's clock),
    // which the view draws as not yet pressable; and when it takes presses by time alone (none
    // where only a move of the pointer releases it).
    std::optional<UiMessage> held(std::chrono::milliseconds now) const { return at_rest_.held(now); }
    std::optional<std::chrono::milliseconds> held_until() const { return at_rest_.held_until(); }

    // The status a button at `path`, drawn at `bounds` (window coordinates), shows now.
    style::ButtonStatus status(const ElementPath& path, const Rect& bounds, bool enabled) const;
    const ScrollPositions& scrolls() const { return scrolls_; }
    // The text input that has the keyboard, if the tree still has one at that place.
    const Input* focused_input(const Element& root) const;
    bool has_focus(const ElementPath& path) const { return focused_ && *focused_ == path; }
    // The caret and selection of the focused input showing `value`. A newly focused input, or
    // one whose value changed from elsewhere (a sent chat draft), has the caret at its end.
    EditCursor edit_cursor(std::string_view value) const;
    // Remembers the result of an edit of the focused input.
    void edited(const Edited& result);
    // Whether the pointer is over a mouse area that shows the pointing hand.
    bool over_hand_area(const Element& root, const Node& layout) const;
    // Called with each new tree the view builds.
    void view_rebuilt(const Element& root) { scrolls_.keep_only_in(root); }
    // Called once a new tree is laid out: the keyboard stays with the text input it was given to
    // (known by its key) wherever the new tree draws it, as a card arriving moves the chat's line.
    void keep_focus(const Element& root, const Node& layout);

private:
    // Where the pointer is and what it is over, for the rule of presses at rest.
    void seen_at(const PointerAt& at, const Under& under);

    std::optional<Point> cursor_;
    std::optional<ElementPath> pressed_;
    std::optional<ElementPath> pressed_area_;
    std::optional<UiMessage> pressed_sends_;  // what the button or area pressed sent as it was pressed
    PressAtRest at_rest_;
    std::optional<ElementPath> focused_;
    std::string focused_key_;  // the key of the input that has the keyboard
    EditCursor edit_;
    std::optional<std::string> edit_value_;  // the value `edit_` belongs to
    ScrollPositions scrolls_;
};

// The innermost enabled button under `at`, if any (scroll offsets applied, clipped to each area:
// a control that an area's edge cuts is pressable where it shows).
std::optional<ElementPath> button_at(Point at, const Element& root, const Node& layout, const ScrollPositions& scrolls);
// The innermost mouse area and text input under `at`.
std::optional<ElementPath> mouse_area_at(Point at, const Element& root, const Node& layout, const ScrollPositions& scrolls);
std::optional<ElementPath> input_at(Point at, const Element& root, const Node& layout, const ScrollPositions& scrolls);
// The element at `path`, if the tree still has one there.
const Element* element_at(const Element& root, const ElementPath& path);

}  // namespace zanur::ui::kit

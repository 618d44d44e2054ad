// Rule (l) of the layout sweep: where a press changes the layout (the press itself, or the host's
// answer to it: a button gone, a row removed, a panel shrunk, another screen), the next press at
// the same point on the screen, before the pointer moves and within the double-click interval,
// reaches the same control in its new role (what sends the same message) or nothing. The window
// stays where the window program puts it for the new state, so that a press at the same point on
// the screen may fall elsewhere in the window, or outside it.
#pragma once

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "app/ui/kit/drawn.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/qt/host_answers.hpp"
#include "app/ui/qt/layout_rules.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/window_form.hpp"
#include "app/window_program/window_layout.hpp"

namespace zanur::test::rules {

using window_program::ScreenPoint;

// Where the window stands in the free area as a state opens: the dock at the screen's right edge
// near the top, the normal window where the person left it (here, in the middle).
inline ScreenPoint placed_at(const UiState& s, ui::WindowSize size, ui::WindowSize area) {
    const ScreenPoint middle{std::max(static_cast<int>(area.width - size.width) / 2, 0),
                             std::max(static_cast<int>(area.height - size.height) / 2, 0)};
    const ui::WindowLayout form = ui::window_layout(s);
    if (form == ui::WindowLayout::Normal) return middle;
    const auto plan = window_program::plan_placement({ui::WindowLayout::Normal, form, size}, middle, area, std::nullopt);
    return plan.move_to.value_or(middle);
}

// Where it stands once the state went from `before` to `after`: moved as the window program
// places a new form, then kept inside the free area as the window keeps a dock.
inline ScreenPoint placed_after(const UiState& before, const UiState& after, ScreenPoint at, ui::WindowSize size,
                                ui::WindowSize area) {
    const ui::WindowLayout from = ui::window_layout(before), to = ui::window_layout(after);
    ScreenPoint where = at;
    if (from != to || ui::window_size_for(before) != ui::window_size_for(after)) {
        const ScreenPoint middle{std::max(static_cast<int>(area.width - ui::normal_window_size.width) / 2, 0),
                                 std::max(static_cast<int>(area.height - ui::normal_window_size.height) / 2, 0)};
        const window_program::PlacementRequest request{from, to, size, to == ui::WindowLayout::Collapsed ? 0 : 8};
        where = window_program::plan_placement(request, at, area, middle).move_to.value_or(at);
    }
    if (to == ui::WindowLayout::Normal) return where;
    return window_program::fit_inside(size, where, area).position;
}

// A screen laid out at the size the window takes for its state.
struct LaidOut {
    UiState state;
    ui::WindowSize size;
    Element root;
    Node layout;
};

inline LaidOut laid_out(UiState s, ui::WindowSize area, const ui::kit::TextMeasurer& measurer) {
    const ui::WindowSize exact = ui::window_size_in(s, area, measurer);
    const ui::WindowSize size{std::floor(exact.width), std::floor(exact.height)};
    Element root = ui::main_view(s);
    Node layout = ui::kit::layout(root, {size.width, size.height}, measurer);
    return {std::move(s), size, std::move(root), std::move(layout)};
}

// What a press at `at` reaches: a control by its name, else the area that takes presses there.
inline std::string name_at(ui::kit::Point at, const Element& root, const Node& layout) {
    const ui::kit::ScrollPositions opened;
    if (const auto path = ui::kit::button_at(at, root, layout, opened))
        if (const Element* e = ui::kit::element_at(root, *path)) return action_name(*e);
    const auto area = ui::kit::mouse_area_at(at, root, layout, opened);
    const Element* e = area ? ui::kit::element_at(root, *area) : nullptr;
    const auto* pressed = e ? std::get_if<ui::kit::MouseArea>(&e->node) : nullptr;
    if (pressed && pressed->on_press) return "the area that sends message " + std::to_string(pressed->on_press->index());
    return "nothing";
}

// Presses each control in view where it shows, lets the host answer, and presses again at the
// same point on the screen a quarter of a second later, the pointer at rest; then, as a person
// who meant it, once more after the double-click interval, which reaches whatever is there.
inline void check_second_press(const UiState& s, const Element& root, const Node& layout, const Drawn& d, ui::WindowSize window,
                               ui::WindowSize area, const ui::kit::TextMeasurer& measurer, Faults& f) {
    using namespace std::chrono_literals;
    const ScreenPoint origin = placed_at(s, window, area);
    for (const Item& i : d.items) {
        const auto* button = as<ui::kit::Button>(i);
        if (!button || !button->on_press || empty(i.shown)) continue;
        const ui::kit::Point at{i.shown.x + i.shown.width / 2, i.shown.y + i.shown.height / 2};
        const ui::kit::Point on_screen{at.x + static_cast<float>(origin.x), at.y + static_cast<float>(origin.y)};
        const ui::kit::DoubleClick double_click;
        ui::kit::Pointer pointer(double_click);
        pointer.pressed({at, on_screen, 0ms}, root, layout);
        const std::optional<ui::UiMessage> first = pointer.released({at, on_screen, 80ms}, root, layout);
        if (!first) {
            f.add("(l) a press on '" + action_name(*i.element) + "' " + describe(i.bounds) + " sends nothing");
            continue;
        }
        UiState next = host_answers::after_press(s, *first);
        if (next == s) continue;  // nothing changed: the same control is there
        const LaidOut after = laid_out(std::move(next), area, measurer);
        const ScreenPoint moved = placed_after(s, after.state, origin, after.size, area);
        const ui::kit::Point again{on_screen.x - static_cast<float>(moved.x), on_screen.y - static_cast<float>(moved.y)};
        if (again.x < 0 || again.y < 0 || again.x >= after.size.width || again.y >= after.size.height) continue;
        pointer.view_rebuilt(after.root);
        // What the press sends, or else its release (an area that takes presses sends at both).
        const auto press = [&](std::chrono::milliseconds when) {
            std::optional<ui::UiMessage> sent = pointer.pressed({again, on_screen, when}, after.root, after.layout);
            if (auto released = pointer.released({again, on_screen, when + 60ms}, after.root, after.layout); !sent)
                sent = std::move(released);
            return sent;
        };
        const std::optional<ui::UiMessage> second = press(330ms);
        // A press on the window's title or the dock's header starts a drag, which a press at rest
        // does not carry out: it reaches nothing.
        if (second && *second != *first && !std::holds_alternative<ui::msg::DragWindow>(*second))
            f.add("(l) a second press on '" + action_name(*i.element) + "' " + describe(i.bounds) + " reaches '" +
                  name_at(again, after.root, after.layout) + "'");
        const std::optional<ui::UiMessage> later = press(80ms + double_click.interval + 300ms);
        const bool reaches_something = name_at(again, after.root, after.layout) != "nothing";
        if (reaches_something && !later)
            f.add("(l) after '" + action_name(*i.element) + "' " + describe(i.bounds) + " a press once the interval passed misses '" +
                  name_at(again, after.root, after.layout) + "'");
    }
}

}  // namespace zanur::test::rules

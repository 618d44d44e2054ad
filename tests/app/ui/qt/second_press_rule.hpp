// Rule (l) of the layout sweep: a control that comes under a resting pointer takes a press only
// once the person could have seen it. The window changes under a pointer that has not moved by the
// person's own press (the press itself, or the host's answer to it: a button gone, a row removed, a
// panel shrunk, another screen) and by the host's news (a join request, a control request, a
// technician leaving, the technician in control leaving). Where what came lets a technician in,
// gives control, allows what a technician asks, turns a permission on, removes a technician or
// ends the session (ui::weighty), a press at the same point on the screen reaches it at no time
// before the pointer moves: not at once, not a second or three seconds after the change, nor among
// presses held every 300 ms; it reaches the control that was there before (the same control in
// its new role: what sends the same message) or nothing. Any other control takes no press within
// a second of the change, and a press a second after the change reaches it whatever was held back
// before. Once the pointer has moved away and back, a press reaches what is there. The window
// stands where the window program puts it for the new state, so that the same point on the screen
// may fall elsewhere in the window, or outside it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/kit/drawn.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/qt/host_answers.hpp"
#include "app/ui/qt/layout_rules.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/weighty.hpp"
#include "app/ui/window_form.hpp"
#include "app/window_program/window_layout.hpp"

namespace zanur::test::rules {

using window_program::ScreenPoint;
using namespace std::chrono_literals;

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
    if (pressed && (pressed->on_press || pressed->on_release))
        return "the area that sends message " + std::to_string((pressed->on_press ? pressed->on_press : pressed->on_release)->index());
    return "nothing";
}

// A screen as it stands on the screen: laid out, with its window's corner in the free area.
struct Standing {
    const Element& root;
    const Node& layout;
    ui::WindowSize size;
    ScreenPoint origin;

    ui::kit::PointerAt at(ui::kit::Point on_screen, std::chrono::milliseconds when) const {
        return {{on_screen.x - static_cast<float>(origin.x), on_screen.y - static_cast<float>(origin.y)}, on_screen, when};
    }
    bool holds(ui::kit::Point on_screen) const {
        const ui::kit::Point p = at(on_screen, 0ms).in_window;
        return p.x >= 0 && p.y >= 0 && p.x < size.width && p.y < size.height;
    }
    // What a press at the point on the screen reaches (by what it sends), with the screens opened.
    std::optional<ui::UiMessage> reaches(ui::kit::Point on_screen) const {
        if (!holds(on_screen)) return std::nullopt;
        const ui::kit::Point p = at(on_screen, 0ms).in_window;
        const ui::kit::ScrollPositions opened;
        if (const auto path = ui::kit::button_at(p, root, layout, opened))
            return std::get<ui::kit::Button>(ui::kit::element_at(root, *path)->node).on_press;
        if (const auto path = ui::kit::mouse_area_at(p, root, layout, opened)) {
            const auto& area = std::get<ui::kit::MouseArea>(ui::kit::element_at(root, *path)->node);
            return area.on_press ? area.on_press : area.on_release;
        }
        return std::nullopt;
    }
    std::string name_at(ui::kit::Point on_screen) const {
        return holds(on_screen) ? rules::name_at(at(on_screen, 0ms).in_window, root, layout) : "nothing";
    }
};

// When the window changes after the pointer came to rest (at 0 ms): the host's answer to a click
// released at 80 ms, or its news.
inline constexpr std::chrono::milliseconds change_at = 100ms;

// A pointer that came to rest at `on_screen` over `before` (if the window held that point), whose
// click there the window then answered (`click`), and under which the window became `after`.
inline ui::kit::Pointer rested_through(const Standing& before, const Standing& after, ui::kit::Point on_screen, bool click) {
    ui::kit::Pointer pointer;
    if (before.holds(on_screen)) {
        pointer.moved(before.at(on_screen, 0ms), before.root, before.layout);
        if (click) {
            pointer.pressed(before.at(on_screen, 0ms), before.root, before.layout);
            pointer.released(before.at(on_screen, 80ms), before.root, before.layout);
        }
    }
    pointer.view_rebuilt(after.root);
    // The window finds the pointer where it rests, inside it or (where it grew) found outside it.
    if (after.holds(on_screen)) pointer.view_shown(after.at(on_screen, change_at), after.root, after.layout);
    else pointer.left();
    return pointer;
}

// What a press and its release at `on_screen` send (an area that takes presses sends at both).
inline std::optional<ui::UiMessage> press(ui::kit::Pointer& pointer, const Standing& after, ui::kit::Point on_screen,
                                          std::chrono::milliseconds when) {
    std::optional<ui::UiMessage> sent = pointer.pressed(after.at(on_screen, when), after.root, after.layout);
    if (auto released = pointer.released(after.at(on_screen, when + 60ms), after.root, after.layout); !sent) sent = std::move(released);
    return sent;
}

// The pointer rests at `on_screen` as the window goes from `before` to `after` (`change` says how).
// `first` is the press right after the change: at once for news, the second click of a
// double-click for a click's own change.
inline void check_rest_through(const Standing& before, const Standing& after, ui::kit::Point on_screen, bool click,
                               std::chrono::milliseconds first, const std::string& change, Faults& f) {
    const std::optional<ui::UiMessage> was = before.reaches(on_screen), is = after.reaches(on_screen);
    if (is == was || !after.holds(on_screen)) return;
    const bool weighty = is && ui::weighty(*is);
    const std::string resting = change + ", the pointer resting on '" + before.name_at(on_screen) + "': a press ";
    const auto when = [](std::chrono::milliseconds t) { return std::to_string((t - change_at).count()) + " ms after the change"; };
    const auto reaches = [&](const std::string& at, const std::optional<ui::UiMessage>& sent) {
        if (sent && sent != was)
            f.add("(l) " + resting + at + " reaches '" + (sent == is ? after.name_at(on_screen) : "message " + std::to_string(sent->index())) + "'");
    };
    const auto misses = [&](const std::string& at, const std::optional<ui::UiMessage>& sent) {
        if (sent != is) f.add("(l) " + resting + at + " misses '" + after.name_at(on_screen) + "'");
    };
    const std::chrono::milliseconds second = change_at + 1000ms, three_seconds = change_at + 3000ms;
    {
        // Pressed every 300 ms from the first press: held back within the second, and then (the
        // host not answering) taken a second after the change where what came is not weighty;
        // held back for three seconds where it is.
        ui::kit::Pointer pointer = rested_through(before, after, on_screen, click);
        std::vector<std::chrono::milliseconds> times;
        for (auto t = first; t < second; t += 300ms) times.push_back(t);
        times.push_back(second);
        if (weighty)
            for (auto t = second + 300ms; t <= three_seconds; t += 300ms) times.push_back(t);
        for (const auto t : times) {
            const auto sent = press(pointer, after, on_screen, t);
            const std::string at = t == first && click ? "as the second click" : when(t) + (t == first ? "" : ", held every 300 ms");
            if (t < second || weighty) {
                reaches(at, sent);
                if (sent) break;  // the host answers what it reached: later presses meet another screen
            } else {
                misses(at, sent);
            }
        }
    }
    {
        // Pressed once, a second after the change, and (weighty) once three seconds after it.
        ui::kit::Pointer pointer = rested_through(before, after, on_screen, click);
        const auto sent = press(pointer, after, on_screen, second);
        if (weighty) {
            reaches(when(second) + ", pressed once", sent);
            ui::kit::Pointer later = rested_through(before, after, on_screen, click);
            reaches(when(three_seconds) + ", pressed once", press(later, after, on_screen, three_seconds));
        } else if (is) {
            misses(when(second) + ", pressed once", sent);
        }
    }
    if (!is) return;
    {
        ui::kit::Pointer pointer = rested_through(before, after, on_screen, click);
        const ui::kit::Point aside{on_screen.x + ui::kit::RestRule{}.distance + 1, on_screen.y};
        pointer.moved(after.at(aside, change_at + 50ms), after.root, after.layout);
        pointer.moved(after.at(on_screen, change_at + 100ms), after.root, after.layout);
        misses("once the pointer moved away and back", press(pointer, after, on_screen, change_at + 150ms));
    }
}

// The window's corner on the screen where `before` stood at `origin` and became `after`.
inline Standing standing_after(const UiState& before, const LaidOut& after, ScreenPoint origin, ui::WindowSize area) {
    return {after.root, after.layout, after.size, placed_after(before, after.state, origin, after.size, area)};
}

inline ui::kit::Point centre_on_screen(const Item& i, ScreenPoint origin) {
    return {i.shown.x + i.shown.width / 2 + static_cast<float>(origin.x), i.shown.y + i.shown.height / 2 + static_cast<float>(origin.y)};
}

// Presses each control in view where it shows and lets the host answer; then the second click of
// a double-click there, and later presses (check_rest_through).
inline void check_second_press(const UiState& s, const Element& root, const Node& layout, const Drawn& d, ui::WindowSize window,
                               ui::WindowSize area, const ui::kit::TextMeasurer& measurer, Faults& f) {
    const Standing before{root, layout, window, placed_at(s, window, area)};
    for (const Item& i : d.items) {
        const auto* button = as<ui::kit::Button>(i);
        if (!button || !button->on_press || empty(i.shown)) continue;
        const ui::kit::Point on_screen = centre_on_screen(i, before.origin);
        ui::kit::Pointer pointer;
        if (press(pointer, before, on_screen, 0ms) != button->on_press) {
            f.add("(l) a press on '" + action_name(*i.element) + "' " + describe(i.bounds) + " sends '" + before.name_at(on_screen) + "'");
            continue;
        }
        const UiState next = host_answers::after_press(s, *button->on_press);
        if (next == s) continue;  // nothing changed: the same control is there
        const LaidOut after = laid_out(next, area, measurer);
        check_rest_through(before, standing_after(s, after, before.origin, area), on_screen, true, 330ms,
                           "after a press on '" + action_name(*i.element) + "' " + describe(i.bounds), f);
    }
}

// The host's news comes while the pointer rests on each control in view, or where one of the new
// screen's controls comes to stand; each pair of what was there and what is there is tried once.
inline void check_news(const UiState& s, const Element& root, const Node& layout, const Drawn& d, ui::WindowSize window,
                       ui::WindowSize area, const ui::kit::TextMeasurer& measurer, Faults& f) {
    const Standing before{root, layout, window, placed_at(s, window, area)};
    for (const host_answers::News news : host_answers::all_news) {
        std::optional<UiState> next = host_answers::after_news(s, news);
        if (!next) continue;
        const LaidOut after = laid_out(std::move(*next), area, measurer);
        const Standing standing = standing_after(s, after, before.origin, area);
        const ui::kit::Pointer opened;
        const Drawn after_drawn = read(after.root, after.layout, opened.scrolls());
        std::vector<std::pair<std::optional<ui::UiMessage>, std::optional<ui::UiMessage>>> pairs;
        const auto rest_at = [&](ui::kit::Point on_screen) {
            const auto was = before.reaches(on_screen), is = standing.reaches(on_screen);
            if (was == is) return;
            const auto known = std::find(pairs.begin(), pairs.end(), std::pair(was, is));
            if (known != pairs.end()) return;
            pairs.emplace_back(was, is);
            check_rest_through(before, standing, on_screen, false, change_at, std::string("after ") + host_answers::name_of(news), f);
        };
        for (const Item& i : d.items)
            if (const auto* b = as<ui::kit::Button>(i); b && b->on_press && !empty(i.shown)) rest_at(centre_on_screen(i, before.origin));
        for (const Item& i : after_drawn.items)
            if (const auto* b = as<ui::kit::Button>(i); b && b->on_press && !empty(i.shown))
                rest_at(centre_on_screen(i, standing.origin));
    }
}

}  // namespace zanur::test::rules

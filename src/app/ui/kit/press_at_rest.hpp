// PressAtRest: what a press may reach right after a press that acted. The window can change under
// a pointer that has not moved (a button gone, a row removed, a panel shrunk, another screen), and
// the second press of a double-click, or any press before the pointer moves, would land on whatever
// took the place. Until the pointer moves away or the double-click interval has passed, a press
// reaches only a control that sends what the first one sent: the same control, in its new role.
#pragma once

#include <chrono>
#include <optional>

#include "app/ui/kit/element.hpp"

namespace zanur::ui::kit {

// A double-click as the system counts it: a second press within `interval` and within `distance`
// of the first one (on each axis, in screen pixels).
struct DoubleClick {
    std::chrono::milliseconds interval{400};
    float distance = 5;
};

// A press, a release or a movement of the pointer: where in the window (what it reaches), where on
// the screen (whether the pointer moved: a window that moves or grows under a resting pointer does
// not move it) and when, by the clock of the pointer's events.
struct PointerAt {
    Point in_window;
    Point on_screen;
    std::chrono::milliseconds when{0};
};

class PressAtRest {
public:
    explicit PressAtRest(DoubleClick double_click) : double_click_(double_click) {}

    // A press that reached a control sending `sent` acted as it was released at `at`.
    void acted(UiMessage sent, const PointerAt& at);
    // The pointer is at `on_screen`: once away from where the press acted, presses go anywhere again.
    void moved(Point on_screen);
    // Whether a press at `at` may reach what sends `sends` (none: nothing that sends).
    bool lets(const std::optional<UiMessage>& sends, const PointerAt& at) const;

private:
    bool away(Point on_screen) const;

    struct Acted {
        UiMessage sent;
        Point on_screen;
        std::chrono::milliseconds when;
    };
    DoubleClick double_click_;
    std::optional<Acted> acted_;
};

}  // namespace zanur::ui::kit

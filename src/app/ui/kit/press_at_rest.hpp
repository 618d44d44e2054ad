// PressAtRest: what a press may reach where the pointer rests. The window changes under a pointer
// that has not moved, by the person's own press (a button gone, a row removed, a panel shrunk,
// another screen) or by the host (a card arriving, a row going, the dock growing or moving), and
// a press there would land on whatever took the place before the person could see it. A control
// that comes under the resting pointer (a button enabled there comes as much as one that appears)
// is held: one whose press lets a technician in, gives control, allows what a technician asks,
// turns a permission on, removes a technician or ends the session (ui::weighty) takes no press
// until the pointer has moved past the double-click distance, however long it stands there; any
// other takes presses once it has stood there a second, and presses held back in that second do
// not start it again. The same control in a new role (what sends the same message: Pause become
// Resume) is no newcomer, nor is what the person's own wheel brings, nor a control the person
// watched count down to being pressable (the request's answers after the safety delay).
#pragma once

#include <chrono>
#include <optional>

#include "app/ui/kit/element.hpp"

namespace zanur::ui::kit {

// When a control that came under the resting pointer takes presses: once the pointer has moved
// farther than `distance` from where it rested (on either axis, in screen pixels: the system's
// double-click distance), or, where it is not weighty, once it has stood there for `seen_after`.
struct RestRule {
    float distance = 5;
    std::chrono::milliseconds seen_after{1000};
};

// Where the pointer is in the window (what it reaches), where on the screen (whether it moved: a
// window that moves or grows under a resting pointer does not move it) and when, by the window's
// clock, which times its pointer events and its changes alike.
struct PointerAt {
    Point in_window;
    Point on_screen;
    std::chrono::milliseconds when{0};
};

// The control under the pointer, known by what it sends (none: nothing that takes presses
// there); `counting_down`: a disabled one counting down to sending it, which the person watches.
struct Under {
    std::optional<UiMessage> sends;
    bool counting_down = false;
};

class PressAtRest {
public:
    explicit PressAtRest(RestRule rule) : rule_(rule) {}

    // A pointer event at `at` over `under`. Where the pointer has not moved on the screen since
    // it was last seen, something else that is under it now came there at rest.
    void pointer_at(const Under& under, const PointerAt& at);
    // The window changed (laid out anew, moved, grown) under the pointer resting at `at`.
    void changed(const Under& under, const PointerAt& at);
    // The person's wheel brought what sends `under` under the pointer: they saw it come.
    void scrolled(const Under& under);
    // The pointer left the window: nothing is under it.
    void left() { under_.reset(); }
    // Whether a press at `at` (told to pointer_at first) may reach what sends `sends`.
    bool lets(const std::optional<UiMessage>& sends, const PointerAt& at);
    // The control under the pointer that a press would not reach at `now`, if any.
    std::optional<UiMessage> held(std::chrono::milliseconds now) const;
    // When the control held now takes presses by time alone; none where only a move releases it.
    std::optional<std::chrono::milliseconds> held_until() const;

private:
    bool away(Point on_screen) const;
    // Whether the control that came still takes no press at `when`: a weighty one until the
    // pointer moves away, any other for its first `seen_after`.
    bool holds_at(std::chrono::milliseconds when) const;

    // A control that came under the resting pointer, where and since when it waits.
    struct Came {
        UiMessage sends;
        Point on_screen;
        std::chrono::milliseconds since;
    };
    RestRule rule_;
    std::optional<Point> on_screen_;   // where the pointer was last seen
    std::optional<UiMessage> under_;   // what it was over then
    std::optional<Came> came_;
};

}  // namespace zanur::ui::kit

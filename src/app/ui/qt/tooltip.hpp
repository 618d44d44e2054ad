// The name of a button whose face has no words (an icon), shown while the pointer rests on it: a
// small dark label under the button (above it at the window's bottom), kept inside the window.
#pragma once

#include <QPainter>

#include <optional>
#include <string>

#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"

namespace zanur::ui::qt {

struct Tooltip {
    std::string text;
    kit::Rect button;  // the named button's bounds in the window
};

// Where an icon's name shows: where the pointer rested for the window's delay since it last moved,
// was clicked or turned the wheel, so that a name hidden by a click comes back while the pointer
// rests on; nothing while a button is held down or once the pointer left the window.
class TooltipRest {
public:
    // Each of these returns whether a wait for the pointer to rest at `at` starts (again), which
    // the window times.
    bool moved(kit::Point at);
    void pressed();
    bool released(kit::Point at);
    bool wheeled(kit::Point at);
    void left();
    // The wait ran out with the pointer where it was.
    void rested();
    const std::optional<kit::Point>& shown_at() const { return shown_at_; }

private:
    std::optional<kit::Point> resting_at_;  // where the pointer is over the window
    std::optional<kit::Point> shown_at_;
    bool held_ = false;
};

// The tooltip of the named button shown under `at`, if there is one there.
std::optional<Tooltip> tooltip_at(kit::Point at, const kit::Element& root, const kit::Node& layout,
                                  const kit::ScrollPositions& scrolls);

void paint_tooltip(QPainter& painter, const Tooltip& tooltip, kit::Size window);

}  // namespace zanur::ui::qt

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

// The tooltip of the named button shown under `at`, if there is one there.
std::optional<Tooltip> tooltip_at(kit::Point at, const kit::Element& root, const kit::Node& layout,
                                  const kit::ScrollPositions& scrolls);

void paint_tooltip(QPainter& painter, const Tooltip& tooltip, kit::Size window);

}  // namespace zanur::ui::qt

// For the window tests: where every enabled button, text input and scroll area of the laid-out
// tree is, one line "<message kind> <x> <y> <left> <top> <right> <bottom>" per button,
// "counting-<message kind> …" per disabled button counting down to sending that message,
// "input …" per input and "scroll …" per scroll area (in tree order, outer areas first): the
// centre of its visible part, then its whole bounds (window coordinates), written whole after
// each view pass. A button that a scroll area's edge hides is not listed.
#pragma once

#include <string>

#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"

namespace zanur::ui::qt {

void write_button_probe(const std::string& file, const kit::Element& root, const kit::Node& layout,
                        const kit::ScrollPositions& scrolls);

}  // namespace zanur::ui::qt

// The kit sheet: every control of the widget kit and every building block on one screen, in a
// given palette, with the interface's own texts. The gallery draws it; the window test clicks it.
#pragma once

#include <string>

#include "app/ui/kit/element.hpp"
#include "app/ui/kit/palette.hpp"

namespace zanur::test {

// `accept_suffix` is appended to the accept button's label (a changing label between view passes).
ui::kit::Element kit_sheet(const ui::kit::Palette& palette, const std::string& accept_suffix = "");

}  // namespace zanur::test

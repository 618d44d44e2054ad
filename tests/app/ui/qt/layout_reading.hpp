// Small readers the window's layout tests share: a rectangle as a failure message shows it, and
// the first text an element holds (a control's label).
#pragma once

#include <sstream>
#include <string>

#include "app/ui/kit/element.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"

namespace zanur::test {

inline std::string describe(const ui::kit::Rect& r) {
    std::ostringstream out;
    out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
    return out.str();
}

inline std::string first_text_of(const ui::kit::Element& e) {
    if (const auto* t = std::get_if<ui::kit::Text>(&e.node)) return t->text;
    for (const ui::kit::Element& child : ui::kit::children_of(e)) {
        std::string found = first_text_of(child);
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace zanur::test

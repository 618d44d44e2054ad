#include "app/ui/qt/button_probe.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/ui/kit/drawn.hpp"

namespace zanur::ui::qt {

namespace {

// A control is reported at the centre of what the window and its scroll areas show of it, and
// not at all when nothing shows.
struct ProbeWalk final : kit::DrawnVisitor {
    std::ofstream& out;

    explicit ProbeWalk(std::ofstream& o) : out(o) {}

    bool enter(const kit::Drawn& drawn) override {
        const kit::Rect& bounds = drawn.bounds;
        const kit::Rect shown = kit::intersection(bounds, drawn.visible);
        if (shown.width <= 0 || shown.height <= 0) return false;
        const auto report = [&](const std::string& kind) {
            const auto at = [](float v) { return static_cast<int>(std::lround(v)); };
            out << kind << " " << at(shown.x + shown.width / 2) << " " << at(shown.y + shown.height / 2) << " "
                << at(bounds.x) << " " << at(bounds.y) << " " << at(bounds.x + bounds.width) << " "
                << at(bounds.y + bounds.height) << "\n";
        };
        if (const auto* b = std::get_if<kit::Button>(&drawn.element.node)) {
            if (b->on_press) report(std::to_string(b->on_press->index()));
            else if (b->opens_to) report("counting-" + std::to_string(b->opens_to->index()));
        }
        if (std::holds_alternative<kit::Input>(drawn.element.node)) report("input");
        if (std::holds_alternative<kit::Scroll>(drawn.element.node)) report("scroll");
        return true;
    }
};

}  // namespace

void write_button_probe(const std::string& file, const kit::Element& root, const kit::Node& layout,
                        const kit::ScrollPositions& scrolls) {
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary);
        ProbeWalk walk(out);
        kit::walk_drawn(root, layout, scrolls, walk);
    }
    std::rename(temporary.c_str(), file.c_str());
}

}  // namespace zanur::ui::qt

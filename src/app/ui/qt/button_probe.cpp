#include "app/ui/qt/button_probe.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace zanur::ui::qt {

namespace {

struct ProbeWalk {
    const kit::ScrollPositions& scrolls;
    std::ofstream& out;
    kit::ElementPath path;
    kit::Rect scrolled_clip = kit::everywhere();  // the scroll areas' clip alone, for controls kept whole

    // `clip`: the part of the window that the scroll areas around the element leave visible; a
    // control is reported at the centre of what shows of it, and not at all when it is cut.
    void visit(const kit::Element& element, const kit::Node& node, kit::Point origin, kit::Rect clip) {
        const kit::Rect bounds{origin.x + node.bounds.x, origin.y + node.bounds.y, node.bounds.width, node.bounds.height};
        const kit::Rect shown = kit::intersection(bounds, clip);
        if (shown.width <= 0 || shown.height <= 0 || kit::hidden_by_cut(element, bounds, scrolled_clip)) return;
        const auto report = [&](const std::string& kind) {
            const auto at = [](float v) { return static_cast<int>(std::lround(v)); };
            out << kind << " " << at(shown.x + shown.width / 2) << " " << at(shown.y + shown.height / 2) << " "
                << at(bounds.x) << " " << at(bounds.y) << " " << at(bounds.x + bounds.width) << " "
                << at(bounds.y + bounds.height) << "\n";
        };
        if (const auto* b = std::get_if<kit::Button>(&element.node); b && b->on_press) report(std::to_string(b->on_press->index()));
        if (std::holds_alternative<kit::Input>(element.node)) report("input");
        if (std::holds_alternative<kit::Scroll>(element.node)) report("scroll");
        kit::Point inner{bounds.x, bounds.y};
        kit::Rect inner_clip = clip;
        const kit::Rect outer_scrolled = scrolled_clip;
        if (const auto* s = std::get_if<kit::Scroll>(&element.node); s && !node.children.empty()) {
            inner.y -= scrolls.offset(path, *s, node.children.front().bounds.height, bounds.height);
            inner_clip = shown;
            scrolled_clip = kit::intersection(scrolled_clip, bounds);
        }
        const auto children = kit::children_of(element);
        for (std::size_t i = 0; i < children.size() && i < node.children.size(); ++i) {
            path.push_back(static_cast<std::uint16_t>(i));
            visit(children[i], node.children[i], inner, inner_clip);
            path.pop_back();
        }
        scrolled_clip = outer_scrolled;
    }
};

}  // namespace

void write_button_probe(const std::string& file, const kit::Element& root, const kit::Node& layout,
                        const kit::ScrollPositions& scrolls) {
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary);
        ProbeWalk walk{scrolls, out, {}};
        walk.visit(root, layout, {0, 0}, {0, 0, layout.bounds.width, layout.bounds.height});
    }
    std::rename(temporary.c_str(), file.c_str());
}

}  // namespace zanur::ui::qt

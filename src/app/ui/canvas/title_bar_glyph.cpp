#include "app/ui/canvas/path_builder.hpp"
#include "app/ui/canvas/programs.hpp"

namespace zanur::ui::title_bar_glyph {

canvas::Geometry draw(kit::TitleGlyph glyph, canvas::Size size) {
    const canvas::Stroke thin{canvas::white, 1, canvas::LineCap::Butt, canvas::LineJoin::Miter};
    const float w = size.width, h = size.height;
    canvas::Geometry g;
    if (glyph == kit::TitleGlyph::Nothing) return g;
    auto segment = [](canvas::Point a, canvas::Point b) {
        canvas::PathBuilder p;
        p.move_to(a).line_to(b);
        return std::move(p).build();
    };
    if (glyph == kit::TitleGlyph::Minimise) {
        g.push_back(canvas::StrokePath{segment({0, h / 2}, {w, h / 2}), thin});
    } else {  // close, and any larger value
        g.push_back(canvas::StrokePath{segment({0, 0}, {w, h}), thin});
        g.push_back(canvas::StrokePath{segment({w, 0}, {0, h}), thin});
    }
    return g;
}

}  // namespace zanur::ui::title_bar_glyph

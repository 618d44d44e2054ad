#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/ui/canvas/path_builder.hpp"
#include "app/ui/canvas/programs.hpp"

namespace zanur::ui::icon {

using canvas::Colour;
using canvas::FillPath;
using canvas::Geometry;
using canvas::Path;
using canvas::PathBuilder;
using canvas::Point;
using canvas::Stroke;
using canvas::StrokePath;

namespace {

constexpr float icon_grid = 20;
constexpr float pi = std::numbers::pi_v<float>;

Stroke icon_stroke(Colour colour, float width = 2) { return Stroke{colour, width, canvas::LineCap::Round, canvas::LineJoin::Round}; }

Path open_line(std::initializer_list<Point> points) { return polyline(std::span(points.begin(), points.size()), false); }
Path closed_shape(std::initializer_list<Point> points) { return polyline(std::span(points.begin(), points.size()), true); }

// An arrow from `tail` to `tip`, its head the two strokes from the wings to the tip, drawn last.
void arrow(Geometry& g, Colour c, Point tail, Point tip, Point wing, Point other_wing) {
    g.push_back(StrokePath{open_line({tail, tip}), icon_stroke(c)});
    g.push_back(StrokePath{open_line({wing, tip, other_wing}), icon_stroke(c)});
}

void icon_shapes(Geometry& g, const kit::Icon& icon) {
    const Colour c = icon.colour;
    const bool first_variant = icon.variant == 0;
    switch (icon.kind) {
    case kit::IconKind::Copy:
        g.push_back(StrokePath{canvas::rectangle(8, 8, 9, 9), icon_stroke(c)});
        g.push_back(StrokePath{open_line({{4, 13}, {4, 4}, {13, 4}}), icon_stroke(c)});
        break;
    case kit::IconKind::Chevron:
        g.push_back(StrokePath{first_variant ? open_line({{7, 3}, {14, 10}, {7, 17}}) : open_line({{13, 3}, {6, 10}, {13, 17}}),
                               icon_stroke(c)});
        break;
    case kit::IconKind::Arrow:
        if (first_variant) arrow(g, c, {16, 10}, {4, 10}, {9, 5}, {9, 15});
        else arrow(g, c, {4, 10}, {16, 10}, {11, 5}, {11, 15});
        break;
    case kit::IconKind::Alert:
        g.push_back(StrokePath{canvas::circle({10, 10}, 8.5f), icon_stroke(c)});
        g.push_back(FillPath{canvas::rectangle(9.1f, 5, 1.8f, 6.4f), c});
        g.push_back(FillPath{canvas::rectangle(9.1f, 12.8f, 1.8f, 1.9f), c});
        break;
    case kit::IconKind::Check:
        g.push_back(StrokePath{open_line({{4, 10.5f}, {8.5f, 15}, {16, 5.5f}}), icon_stroke(c, 2.6f)});
        break;
    case kit::IconKind::Star: {
        std::vector<Point> points;
        for (int i = 0; i < 10; ++i) {
            const float angle = static_cast<float>(i) * pi / 5 - pi / 2;
            const float radius = i % 2 == 0 ? 9.0f : 3.8f;
            points.push_back({10 + radius * std::cos(angle), 10.5f + radius * std::sin(angle)});
        }
        Path star = polyline(points, true);
        if (!first_variant) g.push_back(FillPath{star, c});
        g.push_back(StrokePath{std::move(star), icon_stroke(c, 1.6f)});
        break;
    }
    case kit::IconKind::Stop:
        g.push_back(StrokePath{canvas::circle({10, 10}, 8.5f), icon_stroke(c)});
        g.push_back(FillPath{canvas::rectangle(6.5f, 6.5f, 7, 7), c});
        break;
    case kit::IconKind::Pause:
        if (first_variant) {
            g.push_back(FillPath{canvas::rectangle(5, 3.5f, 3.6f, 13), c});
            g.push_back(FillPath{canvas::rectangle(11.4f, 3.5f, 3.6f, 13), c});
        } else {
            g.push_back(FillPath{closed_shape({{6, 3.5f}, {16, 10}, {6, 16.5f}}), c});
        }
        break;
    case kit::IconKind::Settings:
        g.push_back(StrokePath{canvas::circle({10, 10}, 3), icon_stroke(c)});
        g.push_back(StrokePath{canvas::circle({10, 10}, 6.6f), icon_stroke(c, 2.4f)});
        for (int k = 0; k < 8; ++k) {
            const float angle = static_cast<float>(k) * pi / 4;
            const Point inner{10 + 7.4f * std::cos(angle), 10 + 7.4f * std::sin(angle)};
            const Point outer{10 + 9.4f * std::cos(angle), 10 + 9.4f * std::sin(angle)};
            g.push_back(StrokePath{open_line({inner, outer}), icon_stroke(c, 2.6f)});
        }
        break;
    case kit::IconKind::Lock:
        g.push_back(StrokePath{canvas::rectangle(4, 9, 12, 8), icon_stroke(c)});
        g.push_back(StrokePath{lock_shackle(), icon_stroke(c)});
        break;
    case kit::IconKind::Refresh: {
        PathBuilder arc;
        arc.arc({10, 10}, 6.5f, 6.5f, 0.4f, 5.4f);
        g.push_back(StrokePath{std::move(arc).build(), icon_stroke(c)});
        g.push_back(StrokePath{closed_shape({{14.5f, 3.5f}, {16.5f, 8}, {11.5f, 8}}), icon_stroke(c, 1.6f)});
        break;
    }
    case kit::IconKind::Screen:
        g.push_back(StrokePath{canvas::rectangle(2.5f, 3, 15, 14), icon_stroke(c)});
        break;
    case kit::IconKind::Send:
        g.push_back(StrokePath{first_variant ? closed_shape({{3, 3}, {17, 10}, {3, 17}, {6, 10}})
                                             : closed_shape({{17, 3}, {3, 10}, {17, 17}, {14, 10}}),
                               icon_stroke(c)});
        break;
    case kit::IconKind::Globe:
        g.push_back(StrokePath{canvas::circle({10, 10}, 8), icon_stroke(c, 1.6f)});
        g.push_back(StrokePath{open_line({{2, 10}, {18, 10}}), icon_stroke(c, 1.6f)});
        g.push_back(StrokePath{open_line({{10, 2}, {10, 18}}), icon_stroke(c, 1.6f)});
        g.push_back(StrokePath{canvas::ellipse({10, 10}, 3.8f, 8), icon_stroke(c, 1.6f)});
        break;
    case kit::IconKind::Chat:
        g.push_back(StrokePath{closed_shape({{3, 3.5f}, {17, 3.5f}, {17, 13.5f}, {9, 13.5f}, {5, 17}, {5, 13.5f}, {3, 13.5f}}),
                               icon_stroke(c)});
        break;
    case kit::IconKind::Dock:
        g.push_back(StrokePath{canvas::rectangle(2.5f, 3, 15, 14), icon_stroke(c)});
        g.push_back(FillPath{canvas::rectangle(12, 5, 3.5f, 10), c});
        break;
    case kit::IconKind::Control:
        // A mouse pointer, and an arrow that brings control to it (taking it back) or takes
        // control away from it (handing it to the technician).
        g.push_back(FillPath{closed_shape({{3, 2}, {11.4f, 10}, {7.4f, 10}, {9.4f, 14}, {7.8f, 14.8f}, {5.8f, 10.8f}, {3, 13.2f}}),
                             c});
        if (first_variant) arrow(g, c, {17.5f, 17.5f}, {12.5f, 12.5f}, {12.5f, 16.5f}, {16.5f, 12.5f});
        else arrow(g, c, {12.5f, 12.5f}, {17.5f, 17.5f}, {17.5f, 13.5f}, {13.5f, 17.5f});
        break;
    }
}

}  // namespace

Path polyline(std::span<const Point> points, bool is_closed) {
    PathBuilder b;
    b.move_to(points.front());
    for (const Point& p : points.subspan(1)) b.line_to(p);
    if (is_closed) b.close();
    return std::move(b).build();
}

Path lock_shackle() {
    PathBuilder b;
    b.move_to({6.5f, 9})
        .line_to({6.5f, 6.5f})
        .tangent_arc({6.5f, 3}, {10, 3}, 3.5f)
        .tangent_arc({13.5f, 3}, {13.5f, 6.5f}, 3.5f)
        .line_to({13.5f, 9});
    return std::move(b).build();
}

Geometry draw(const kit::Icon& icon, canvas::Size size) {
    Geometry g;
    g.push_back(canvas::ScaleFrame{std::min(size.width, size.height) / icon_grid});
    icon_shapes(g, icon);
    return g;
}

}  // namespace zanur::ui::icon

#include <algorithm>

#include "app/ui/canvas/path_builder.hpp"
#include "app/ui/canvas/programs.hpp"

namespace zanur::ui::logo {

using canvas::Path;
using canvas::PathBuilder;

namespace {

constexpr float logo_grid = 32;

canvas::Stroke mark_stroke(canvas::Colour colour, float width) {
    return canvas::Stroke{colour, width, canvas::LineCap::Round, canvas::LineJoin::Round};
}

Path rounded_square(float side, float radius) {
    PathBuilder b;
    b.move_to({radius, 0})
        .line_to({side - radius, 0})
        .tangent_arc({side, 0}, {side, side}, radius)
        .tangent_arc({side, side}, {0, side}, radius)
        .tangent_arc({0, side}, {0, 0}, radius)
        .tangent_arc({0, 0}, {side, 0}, radius)
        .close();
    return std::move(b).build();
}

}  // namespace

Path screen() {
    PathBuilder b;
    b.move_to({20.1f, 20.3f})
        .line_to({8.1f, 20.3f})
        .quad_to({6.2f, 20.3f}, {6.2f, 18.4f})
        .line_to({6.2f, 10.6f})
        .quad_to({6.2f, 8.7f}, {8.1f, 8.7f})
        .line_to({23.8f, 8.7f})
        .quad_to({25.7f, 8.7f}, {25.7f, 10.6f})
        .line_to({25.7f, 18.6f});
    return std::move(b).build();
}

Path stand() {
    PathBuilder b;
    b.move_to({12.8f, 22}).line_to({19.8f, 22}).line_to({20.8f, 24.8f}).line_to({10.6f, 24.8f}).close();
    return std::move(b).build();
}

Path sparkle() {
    PathBuilder b;
    b.move_to({20.3f, 11.2f})
        .quad_to({20.8f, 13.5f}, {23, 14})
        .quad_to({20.8f, 14.5f}, {20.3f, 16.8f})
        .quad_to({19.8f, 14.5f}, {17.6f, 14})
        .quad_to({19.8f, 13.5f}, {20.3f, 11.2f})
        .close();
    return std::move(b).build();
}

Path pointer() {
    PathBuilder b;
    b.move_to({21.4f, 17.4f})
        .line_to({21.8f, 21.4f})
        .line_to({22.7f, 20.5f})
        .line_to({23.9f, 22.3f})
        .line_to({24.4f, 22})
        .line_to({23.4f, 20.1f})
        .line_to({24.8f, 19.6f})
        .close();
    return std::move(b).build();
}

canvas::Geometry draw(const kit::Logo& logo, canvas::Size size) {
    canvas::Geometry g;
    g.push_back(canvas::ScaleFrame{std::min(size.width, size.height) / logo_grid});
    g.push_back(canvas::FillPath{rounded_square(logo_grid, 8), logo.background});
    g.push_back(canvas::StrokePath{screen(), mark_stroke(logo.mark, 1.9f)});
    const struct {
        Path path;
        float width;
    } filled[] = {{stand(), 0.5f}, {sparkle(), 0.4f}, {pointer(), 0.7f}};
    for (const auto& shape : filled) {
        g.push_back(canvas::FillPath{shape.path, logo.mark});
        g.push_back(canvas::StrokePath{shape.path, mark_stroke(logo.mark, shape.width)});
    }
    return g;
}

}  // namespace zanur::ui::logo

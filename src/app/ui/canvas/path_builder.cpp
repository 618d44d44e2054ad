#include "app/ui/canvas/path_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zanur::ui::canvas {

namespace {

Point on_ellipse(Point centre, float rx, float ry, double angle) {
    return {static_cast<float>(centre.x + rx * std::cos(angle)), static_cast<float>(centre.y + ry * std::sin(angle))};
}

}  // namespace

PathBuilder& PathBuilder::move_to(Point p) {
    path_.segments.push_back(MoveTo{p});
    current_ = p;
    has_current_ = true;
    return *this;
}

PathBuilder& PathBuilder::line_to(Point p) {
    if (!has_current_) return move_to(p);
    path_.segments.push_back(LineTo{p});
    current_ = p;
    return *this;
}

PathBuilder& PathBuilder::quad_to(Point control, Point to) {
    if (!has_current_) move_to(control);
    path_.segments.push_back(QuadTo{control, to});
    current_ = to;
    return *this;
}

PathBuilder& PathBuilder::cubic_to(Point control1, Point control2, Point to) {
    if (!has_current_) move_to(control1);
    path_.segments.push_back(CubicTo{control1, control2, to});
    current_ = to;
    return *this;
}

PathBuilder& PathBuilder::arc(Point centre, float radius_x, float radius_y, float start, float end) {
    const Point first = on_ellipse(centre, radius_x, radius_y, start);
    if (has_current_) {
        line_to(first);
    } else {
        move_to(first);
    }
    const double sweep = static_cast<double>(end) - start;
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    const double step = sweep / pieces;
    // Control distance of a cubic that follows a circular arc of `step` radians.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = start;
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const Point p0 = on_ellipse(centre, radius_x, radius_y, a);
        const Point p3 = on_ellipse(centre, radius_x, radius_y, b);
        const Point c1{static_cast<float>(p0.x - k * radius_x * std::sin(a)),
                       static_cast<float>(p0.y + k * radius_y * std::cos(a))};
        const Point c2{static_cast<float>(p3.x + k * radius_x * std::sin(b)),
                       static_cast<float>(p3.y - k * radius_y * std::cos(b))};
        path_.segments.push_back(CubicTo{c1, c2, p3});
        current_ = p3;
        a = b;
    }
    return *this;
}

PathBuilder& PathBuilder::tangent_arc(Point corner, Point towards, float radius) {
    if (!has_current_) return move_to(corner);
    const double ux = current_.x - corner.x, uy = current_.y - corner.y;  // back along the first line
    const double vx = towards.x - corner.x, vy = towards.y - corner.y;    // along the second line
    const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    const double cross = ux * vy - uy * vx;
    if (lu < 1e-9 || lv < 1e-9 || std::abs(cross) < 1e-9 * lu * lv || radius <= 0) return line_to(corner);
    const double angle = std::acos(std::clamp((ux * vx + uy * vy) / (lu * lv), -1.0, 1.0));  // between the lines
    const double tangent_distance = radius / std::tan(angle / 2);
    const Point t1{static_cast<float>(corner.x + ux / lu * tangent_distance),
                   static_cast<float>(corner.y + uy / lu * tangent_distance)};
    const Point t2{static_cast<float>(corner.x + vx / lv * tangent_distance),
                   static_cast<float>(corner.y + vy / lv * tangent_distance)};
    // The centre lies on the bisector, radius / sin(angle / 2) from the corner.
    const double bx = ux / lu + vx / lv, by = uy / lu + vy / lv;
    const double lb = std::hypot(bx, by);
    const double centre_distance = radius / std::sin(angle / 2);
    const Point centre{static_cast<float>(corner.x + bx / lb * centre_distance),
                       static_cast<float>(corner.y + by / lb * centre_distance)};
    const double a0 = std::atan2(t1.y - centre.y, t1.x - centre.x);
    double a1 = std::atan2(t2.y - centre.y, t2.x - centre.x);
    // Turn the short way round, in the direction of the corner.
    double sweep = a1 - a0;
    while (sweep > std::numbers::pi) sweep -= 2 * std::numbers::pi;
    while (sweep < -std::numbers::pi) sweep += 2 * std::numbers::pi;
    line_to(t1);
    return arc(centre, radius, radius, static_cast<float>(a0), static_cast<float>(a0 + sweep));
}

PathBuilder& PathBuilder::close() {
    path_.segments.push_back(Close{});
    return *this;
}

Path PathBuilder::build() && { return std::move(path_); }

Path circle(Point centre, float radius) { return ellipse(centre, radius, radius); }

Path ellipse(Point centre, float radius_x, float radius_y) {
    PathBuilder b;
    b.arc(centre, radius_x, radius_y, 0, static_cast<float>(2 * std::numbers::pi)).close();
    return std::move(b).build();
}

Path rectangle(float x, float y, float w, float h) {
    PathBuilder b;
    b.move_to({x, y}).line_to({x + w, y}).line_to({x + w, y + h}).line_to({x, y + h}).close();
    return std::move(b).build();
}

}  // namespace zanur::ui::canvas

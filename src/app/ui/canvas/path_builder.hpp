// PathBuilder: builds a Path step by step, with circles, elliptic arcs and tangent arcs
// approximated by cubic curves (at most a quarter turn each).
#pragma once

#include "app/ui/canvas/geometry.hpp"

namespace zanur::ui::canvas {

class PathBuilder {
public:
    PathBuilder& move_to(Point p);
    PathBuilder& line_to(Point p);
    PathBuilder& quad_to(Point control, Point to);
    PathBuilder& cubic_to(Point control1, Point control2, Point to);
    // An arc of the ellipse around `centre` from angle `start` to `end` (radians, clockwise on
    // screen when end > start). A line joins the current point to the arc's start; without a
    // current point the arc starts a new figure.
    PathBuilder& arc(Point centre, float radius_x, float radius_y, float start, float end);
    // Rounds the corner between the line to `corner` and the line from `corner` to `towards`
    // with a circle of `radius` tangent to both; a line leads from the current point to the
    // first tangent point. Degenerate corners become a line to `corner`.
    PathBuilder& tangent_arc(Point corner, Point towards, float radius);
    PathBuilder& close();

    Path build() &&;

private:
    Path path_;
    Point current_;
    bool has_current_ = false;
};

// A closed circle.
Path circle(Point centre, float radius);
// A closed full ellipse.
Path ellipse(Point centre, float radius_x, float radius_y);
// The closed rectangle through (x, y), (x + w, y), (x + w, y + h), (x, y + h).
Path rectangle(float x, float y, float w, float h);

}  // namespace zanur::ui::canvas

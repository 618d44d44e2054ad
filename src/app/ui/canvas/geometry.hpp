// The geometry a canvas program returns: paths of lines and Bézier curves, and the fills and
// strokes that draw them. Arcs are turned into cubic curves while a path is built, so a renderer
// (QPainter, the SVG writer) only meets move, line, quadratic, cubic and close.
#pragma once

#include <variant>
#include <vector>

#include "app/ui/canvas/colour.hpp"

namespace zanur::ui::canvas {

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct MoveTo { Point to; };
struct LineTo { Point to; };
struct QuadTo { Point control; Point to; };
struct CubicTo { Point control1; Point control2; Point to; };
struct Close {};
using Segment = std::variant<MoveTo, LineTo, QuadTo, CubicTo, Close>;

struct Path {
    std::vector<Segment> segments;
};

enum class LineCap : unsigned char { Butt, Round };
enum class LineJoin : unsigned char { Miter, Round };

struct Stroke {
    Colour colour;
    float width = 1;
    LineCap cap = LineCap::Round;
    LineJoin join = LineJoin::Round;
};

struct GradientStop {
    float offset = 0;
    Colour colour;
};

struct LinearGradient {
    Point start;
    Point end;
    std::vector<GradientStop> stops;
};

using Fill = std::variant<Colour, LinearGradient>;

// The drawing operations of a canvas frame, applied in order.
struct ScaleFrame { float factor = 1; };  // uniform scale of everything after it
struct FillRect { Point origin; Size size; Colour colour; };
struct FillPath { Path path; Fill fill; };
struct StrokePath { Path path; Stroke stroke; };
using DrawOp = std::variant<ScaleFrame, FillRect, FillPath, StrokePath>;

using Geometry = std::vector<DrawOp>;

}  // namespace zanur::ui::canvas

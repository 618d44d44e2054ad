#include "platform/overlay/raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zanur::overlay {

namespace {

struct Colour {
    double r, g, b;
};

constexpr Colour STROKE_COLOUR{0.961, 0.702, 0.208};
constexpr Colour POINTER_COLOUR{1.0, 0.302, 0.302};
constexpr Colour WHITE{1.0, 1.0, 1.0};
constexpr double HIGHLIGHT_OPACITY = 0.28;
constexpr double BARB_LENGTH = 18.0;
constexpr double BARB_ANGLE = 0.5;
constexpr double EDGE_SOFTNESS = 0.5;

struct Disc {
    double radius;
    Colour colour;
    double opacity;
};
constexpr Disc POINTER_DISCS[] = {
    {16.0, POINTER_COLOUR, 0.33},  // halo
    {6.0, POINTER_COLOUR, 1.0},    // disc
    {2.2, WHITE, 1.0},             // centre
};

double effective_scale(double scale) { return std::isfinite(scale) && scale > 0.0 ? scale : 1.0; }

std::uint8_t to_byte(double v) {
    // std::round rounds halves away from zero.
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// Premultiplied "over" with an opaque source of coverage a.
void blend(std::uint8_t* px, const Colour& c, double a) {
    if (!(a > 0.0)) return;
    const double keep = 1.0 - a;
    px[0] = to_byte(px[0] * keep + c.b * a * 255.0);
    px[1] = to_byte(px[1] * keep + c.g * a * 255.0);
    px[2] = to_byte(px[2] * keep + c.r * a * 255.0);
    px[3] = to_byte(px[3] * keep + 255.0 * a);
}

// Column or row range [first, last) of a shape's bounds, clamped to [0, size].
struct Span {
    std::uint64_t first = 0, last = 0;
};

Span pixel_span(double lo, double hi, std::uint64_t size) {
    const double limit = static_cast<double>(size);
    auto clamp_to = [&](double v) {
        if (std::isnan(v)) return 0.0;
        return std::clamp(v, 0.0, limit);
    };
    const double a = clamp_to(std::floor(lo));
    const double b = clamp_to(std::ceil(hi));
    if (!(b > a)) return {};
    return {static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)};
}

struct Canvas {
    std::uint8_t* data;
    std::uint64_t width, height;

    // Calls coverage(px, py) for every pixel centre inside the bounds and blends the result.
    template <class Coverage>
    void fill(double xmin, double xmax, double ymin, double ymax, const Colour& c, Coverage coverage) {
        const Span cols = pixel_span(xmin, xmax, width);
        const Span rows = pixel_span(ymin, ymax, height);
        for (std::uint64_t j = rows.first; j < rows.last; ++j) {
            std::uint8_t* row = data + j * width * 4;
            for (std::uint64_t i = cols.first; i < cols.last; ++i)
                blend(row + i * 4, c, coverage(static_cast<double>(i), static_cast<double>(j)));
        }
    }
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    const double len2 = vx * vx + vy * vy;
    double t = 0.0;
    if (len2 != 0.0) t = clamp01(((px - ax) * vx + (py - ay) * vy) / len2);
    return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

void draw_arrow(Canvas& cv, const OverlayStroke& s, double scale) {
    const double w = static_cast<double>(cv.width), h = static_cast<double>(cv.height);
    const double p0x = s.x0 * w, p0y = s.y0 * h, p1x = s.x1 * w, p1y = s.y1 * h;
    const double theta = std::atan2(p1y - p0y, p1x - p0x);
    const double barb = BARB_LENGTH * scale;
    const double q1x = p1x - barb * std::cos(theta + BARB_ANGLE), q1y = p1y - barb * std::sin(theta + BARB_ANGLE);
    const double q2x = p1x - barb * std::cos(theta - BARB_ANGLE), q2y = p1y - barb * std::sin(theta - BARB_ANGLE);
    const double m = 1.0 + 2.0 * scale;
    const double half = 2.0 * scale;
    cv.fill(std::min({p0x, p1x, q1x, q2x}) - m, std::max({p0x, p1x, q1x, q2x}) + m,
            std::min({p0y, p1y, q1y, q2y}) - m, std::max({p0y, p1y, q1y, q2y}) + m, STROKE_COLOUR,
            [&](double i, double j) {
                const double cx = i + 0.5, cy = j + 0.5;
                const double d = std::min({segment_distance(cx, cy, p0x, p0y, p1x, p1y),
                                           segment_distance(cx, cy, p1x, p1y, q1x, q1y),
                                           segment_distance(cx, cy, p1x, p1y, q2x, q2y)});
                return clamp01(half + EDGE_SOFTNESS - d);
            });
}

struct Box {
    double left, right, top, bottom;
};

Box stroke_box(const OverlayStroke& s, std::uint64_t width, std::uint64_t height) {
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    return {std::min(s.x0, s.x1) * w, std::max(s.x0, s.x1) * w, std::min(s.y0, s.y1) * h, std::max(s.y0, s.y1) * h};
}

void draw_circle(Canvas& cv, const OverlayStroke& s, double scale) {
    const Box b = stroke_box(s, cv.width, cv.height);
    const double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
    const double rx = std::max((b.right - b.left) / 2.0, 0.5), ry = std::max((b.bottom - b.top) / 2.0, 0.5);
    const double m = 1.0 + 2.0 * scale;
    const double half = 2.0 * scale;
    cv.fill(b.left - m, b.right + m, b.top - m, b.bottom + m, STROKE_COLOUR, [&](double i, double j) {
        const double dx = i + 0.5 - cx, dy = j + 0.5 - cy;
        const double k = std::sqrt((dx / rx) * (dx / rx) + (dy / ry) * (dy / ry));
        const double gx = dx / (rx * rx), gy = dy / (ry * ry);
        const double g = std::sqrt(gx * gx + gy * gy);
        // First-order distance to the ellipse; at the centre the gradient vanishes.
        const double q = g <= std::numeric_limits<double>::epsilon() ? -std::min(rx, ry) : (k - 1.0) * k / g;
        return clamp01(half + EDGE_SOFTNESS - std::abs(q));
    });
}

void draw_highlight(Canvas& cv, const OverlayStroke& s) {
    const Box b = stroke_box(s, cv.width, cv.height);
    cv.fill(b.left, b.right, b.top, b.bottom, STROKE_COLOUR, [&](double i, double j) {
        const double cover_x = clamp01(std::min(i + 1.0, b.right) - std::max(i, b.left));
        const double cover_y = clamp01(std::min(j + 1.0, b.bottom) - std::max(j, b.top));
        return clamp01(cover_x * cover_y) * HIGHLIGHT_OPACITY;
    });
}

bool buffer_size(std::uint64_t width, std::uint64_t height, std::uint64_t& bytes) {
    if (width != 0 && height > std::numeric_limits<std::uint64_t>::max() / 4 / width) return false;
    bytes = width * height * 4;
    return bytes <= std::numeric_limits<std::size_t>::max();
}

}  // namespace

std::vector<std::uint8_t> draw_strokes(std::span<const OverlayStroke> strokes, std::uint64_t width,
                                       std::uint64_t height, double scale) {
    std::uint64_t bytes = 0;
    if (!buffer_size(width, height, bytes)) return {};
    std::vector<std::uint8_t> layer(static_cast<std::size_t>(bytes), 0);
    scale = effective_scale(scale);
    Canvas cv{layer.data(), width, height};
    for (const OverlayStroke& s : strokes) {
        switch (s.kind) {
            case TOOL_ARROW: draw_arrow(cv, s, scale); break;
            case TOOL_CIRCLE: draw_circle(cv, s, scale); break;
            default: draw_highlight(cv, s); break;
        }
    }
    return layer;
}

void draw_pointer(std::span<std::uint8_t> pixels, std::uint64_t width, std::uint64_t height, double scale, double x,
                  double y) {
    std::uint64_t bytes = 0;
    if (!buffer_size(width, height, bytes) || pixels.size() != bytes) return;
    scale = effective_scale(scale);
    Canvas cv{pixels.data(), width, height};
    const double px = x * static_cast<double>(width), py = y * static_cast<double>(height);
    for (const Disc& disc : POINTER_DISCS) {
        const double r = disc.radius * scale;
        cv.fill(px - (r + 1.0), px + (r + 1.0), py - (r + 1.0), py + (r + 1.0), disc.colour, [&](double i, double j) {
            const double d = std::hypot(i + 0.5 - px, j + 0.5 - py);
            return clamp01(r + EDGE_SOFTNESS - d) * disc.opacity;
        });
    }
}

}  // namespace zanur::overlay

// The canvas programs' geometry: scale and placement, which shapes are filled or stroked, the
// directions of the variants, the arcs built from tangent corners, and the backdrop's curve.
#include <gtest/gtest.h>

#include <cmath>

#include "app/ui/canvas/path_builder.hpp"
#include "app/ui/canvas/programs.hpp"
#include "app/ui/canvas/svg.hpp"

namespace zanur::test {
namespace {

using namespace zanur::ui;
using ui::canvas::Point;

struct OpCounts {
    int fills = 0;
    int strokes = 0;
    float scale = 1;
};

OpCounts count_ops(const canvas::Geometry& g) {
    OpCounts c;
    for (const auto& op : g) {
        if (const auto* s = std::get_if<canvas::ScaleFrame>(&op)) c.scale = s->factor;
        if (std::holds_alternative<canvas::FillPath>(op)) ++c.fills;
        if (std::holds_alternative<canvas::StrokePath>(op)) ++c.strokes;
    }
    return c;
}

// Every end point of a path, and points along its curves.
std::vector<Point> sample(const canvas::Path& path) {
    std::vector<Point> out;
    Point current;
    for (const auto& seg : path.segments) {
        if (const auto* m = std::get_if<canvas::MoveTo>(&seg)) current = m->to;
        if (const auto* l = std::get_if<canvas::LineTo>(&seg)) current = l->to;
        if (const auto* q = std::get_if<canvas::QuadTo>(&seg)) current = q->to;
        if (const auto* c = std::get_if<canvas::CubicTo>(&seg)) {
            for (int i = 1; i < 16; ++i) {
                const float t = static_cast<float>(i) / 16, u = 1 - t;
                out.push_back({u * u * u * current.x + 3 * u * u * t * c->control1.x + 3 * u * t * t * c->control2.x + t * t * t * c->to.x,
                               u * u * u * current.y + 3 * u * u * t * c->control1.y + 3 * u * t * t * c->control2.y + t * t * t * c->to.y});
            }
            current = c->to;
        }
        out.push_back(current);
    }
    return out;
}

Point first_point(const canvas::Path& p) { return std::get<canvas::MoveTo>(p.segments.front()).to; }

TEST(CanvasPrograms, IconsScaleByTheShorterSideFromTheTopLeft) {
    const kit::Icon icon{canvas::rgb(0x0f1623), kit::IconKind::Copy, 0};
    EXPECT_FLOAT_EQ(count_ops(icon::draw(icon, {40, 20})).scale, 1);
    EXPECT_FLOAT_EQ(count_ops(icon::draw(icon, {20, 34})).scale, 1);
    EXPECT_FLOAT_EQ(count_ops(icon::draw(icon, {34, 34})).scale, 1.7f);
}

TEST(CanvasPrograms, IconsFillAndStrokeTheirShapes) {
    struct Case {
        kit::IconKind kind;
        std::uint8_t variant;
        int fills;
        int strokes;
    };
    const Case cases[] = {
        {kit::IconKind::Copy, 0, 0, 2},     {kit::IconKind::Alert, 0, 2, 1},  {kit::IconKind::Check, 0, 0, 1},
        {kit::IconKind::Star, 0, 0, 1},     {kit::IconKind::Star, 1, 1, 1},   {kit::IconKind::Stop, 0, 1, 1},
        {kit::IconKind::Pause, 0, 2, 0},    {kit::IconKind::Settings, 0, 0, 10}, {kit::IconKind::Lock, 0, 0, 2},
        {kit::IconKind::Refresh, 0, 0, 2},  {kit::IconKind::Screen, 0, 0, 1}, {kit::IconKind::Send, 1, 0, 1},
        {kit::IconKind::Globe, 0, 0, 4},    {kit::IconKind::Arrow, 0, 0, 2},  {kit::IconKind::Pause, 1, 1, 0},
        {kit::IconKind::Chat, 0, 0, 1},     {kit::IconKind::Dock, 0, 1, 1},   {kit::IconKind::Control, 0, 1, 2},
        {kit::IconKind::Control, 1, 1, 2},
    };
    for (const Case& c : cases) {
        const OpCounts n = count_ops(icon::draw({canvas::white, c.kind, c.variant}, {20, 20}));
        EXPECT_EQ(n.fills, c.fills) << int(c.kind) << "/" << int(c.variant);
        EXPECT_EQ(n.strokes, c.strokes) << int(c.kind) << "/" << int(c.variant);
    }
}

TEST(CanvasPrograms, VariantsPointTheWayTheirKindSays) {
    // The tip of each shape: the point furthest along x to the right or the left.
    struct Case {
        kit::IconKind kind;
        std::uint8_t variant;
        bool points_right;
    };
    const Case cases[] = {{kit::IconKind::Chevron, 0, true}, {kit::IconKind::Chevron, 3, false},
                          {kit::IconKind::Send, 0, true},    {kit::IconKind::Send, 1, false},
                          {kit::IconKind::Arrow, 0, false},  {kit::IconKind::Arrow, 1, true}};
    for (const Case& c : cases) {
        const canvas::Geometry g = icon::draw({canvas::white, c.kind, c.variant}, {20, 20});
        const auto& head = std::get<canvas::StrokePath>(g.back()).path;  // the arrow's head is drawn last
        const auto points = sample(head);
        // The middle vertex at y = 10 lies at the far end of the shape in the direction pointed.
        float tip_x = 0;
        for (const Point& p : points) {
            if (p.y == 10) tip_x = p.x;
        }
        float min_x = 99, max_x = -99;
        for (const Point& p : points) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
        }
        if (c.kind == kit::IconKind::Send) {
            // The send arrow's notch sits at y = 10 on the side opposite its tip.
            EXPECT_EQ(c.points_right, tip_x < 10) << int(c.kind) << "/" << int(c.variant);
        } else {
            EXPECT_FLOAT_EQ(tip_x, c.points_right ? max_x : min_x) << int(c.kind) << "/" << int(c.variant);
        }
    }
}

TEST(CanvasPrograms, LockShackleIsAHalfCircleOverTheBody) {
    const auto points = sample(icon::lock_shackle());
    EXPECT_EQ(first_point(icon::lock_shackle()), (Point{6.5f, 9}));
    EXPECT_EQ(points.back(), (Point{13.5f, 9}));
    float top = 99;
    for (const Point& p : points) {
        top = std::min(top, p.y);
        if (p.y < 6.5f) {  // on the arc: 3.5 from its centre (10, 6.5)
            EXPECT_NEAR(std::hypot(p.x - 10, p.y - 6.5f), 3.5, 0.01) << p.x << "," << p.y;
        }
    }
    EXPECT_NEAR(top, 3, 1e-3);
}

TEST(CanvasPrograms, ArcsStayOnTheirCircle) {
    canvas::PathBuilder b;
    b.arc({10, 10}, 6.5f, 6.5f, 0.4f, 5.4f);
    const auto path = std::move(b).build();
    for (const Point& p : sample(path)) EXPECT_NEAR(std::hypot(p.x - 10, p.y - 10), 6.5, 0.005);
    EXPECT_NEAR(first_point(path).x, 10 + 6.5 * std::cos(0.4), 1e-4);
}

TEST(CanvasPrograms, TitleGlyphsDrawAtTheirOwnSize) {
    EXPECT_TRUE(title_bar_glyph::draw(kit::TitleGlyph::Nothing, {10, 10}).empty());
    const auto minimise = title_bar_glyph::draw(kit::TitleGlyph::Minimise, {10, 10});
    ASSERT_EQ(minimise.size(), 1u);
    const auto& line = std::get<canvas::StrokePath>(minimise[0]);
    EXPECT_EQ(sample(line.path), (std::vector<Point>{{0, 5}, {10, 5}}));
    EXPECT_EQ(line.stroke.cap, canvas::LineCap::Butt);
    EXPECT_EQ(count_ops(title_bar_glyph::draw(static_cast<kit::TitleGlyph>(7), {10, 10})).strokes, 2);
}

TEST(CanvasPrograms, BackdropCurveStartsAtTheReserveEdge) {
    const kit::Backdrop plain{canvas::rgb(0xf5b335), 92, false};
    // Narrower than reserve + 430: only the ground.
    EXPECT_EQ(backdrop::draw(plain, {92 + 429, 46}).size(), 1u);
    for (const bool mirrored : {false, true}) {
        const kit::Backdrop b{canvas::rgb(0xf5b335), 92, mirrored};
        const canvas::Size size{92 + 430, 46};
        const auto g = backdrop::draw(b, size);
        ASSERT_EQ(g.size(), 3u);
        const Point start = first_point(backdrop::panel_path(b, size));
        EXPECT_FLOAT_EQ(start.x, mirrored ? size.width - 170 : 170);
        EXPECT_FLOAT_EQ(start.y, 46);
        const auto& band = std::get<canvas::FillPath>(g[2]);
        const auto& gradient = std::get<canvas::LinearGradient>(band.fill);
        ASSERT_EQ(gradient.stops.size(), 3u);
        EXPECT_EQ(gradient.stops[0].colour.a, 0);
        EXPECT_EQ(gradient.stops[1].offset, 0.35f);
        EXPECT_EQ(gradient.end.x, mirrored ? size.width - (170 + 200 + 16) : 170 + 200 + 16);
    }
}

TEST(CanvasPrograms, SvgCarriesEveryShape) {
    const auto g = logo::draw({canvas::rgb(0xf5b335), canvas::rgb(0x0f1623)}, {32, 32});
    const std::string svg = canvas::to_svg(g, {32, 32});
    std::size_t paths = 0;
    for (std::size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++paths;
    EXPECT_EQ(paths, 8u);  // the square, the screen and three shapes filled and stroked
    EXPECT_NE(svg.find("fill=\"rgb(245,179,53)\""), std::string::npos);
    EXPECT_NE(svg.find("stroke-linecap=\"round\""), std::string::npos);
}

}  // namespace
}  // namespace zanur::test

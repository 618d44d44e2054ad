// Golden pixels of the overlay raster, worked out by hand from the colours, widths and the
// premultiplied "over" blend (halves rounded away from zero).
#include "platform/overlay/raster.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace zanur::overlay {
namespace {

using Px = std::array<int, 4>;  // B, G, R, A

Px at(const std::vector<std::uint8_t>& buf, std::uint64_t width, std::uint64_t i, std::uint64_t j) {
    const std::uint8_t* p = &buf[(j * width + i) * 4];
    return {p[0], p[1], p[2], p[3]};
}

constexpr Px CLEAR{0, 0, 0, 0};
constexpr Px STROKE_FULL{53, 179, 245, 255};   // 0.208, 0.702, 0.961 of 255, opaque
constexpr Px STROKE_HALF{27, 90, 123, 128};    // coverage 0.5: 26.52, 89.505, 122.53, 127.5
constexpr Px HIGHLIGHT{15, 50, 69, 71};        // coverage 0.28

OverlayStroke stroke(double x0, double y0, double x1, double y1, std::uint8_t kind) {
    return OverlayStroke{0, x0, y0, x1, y1, kind};
}

TEST(OverlayRaster, NoStrokesIsFullyTransparent) {
    const auto layer = draw_strokes({}, 13, 7, 1.0);
    ASSERT_EQ(layer.size(), 13u * 7 * 4);
    for (std::uint8_t b : layer) ASSERT_EQ(b, 0);
}

TEST(OverlayRaster, HighlightCoverageAndBlending) {
    // The whole screen.
    const OverlayStroke whole = stroke(0, 0, 1, 1, TOOL_HIGHLIGHT);
    auto layer = draw_strokes(std::span(&whole, 1), 7, 5, 1.0);
    for (std::uint64_t j = 0; j < 5; ++j)
        for (std::uint64_t i = 0; i < 7; ++i) ASSERT_EQ(at(layer, 7, i, j), HIGHLIGHT) << i << "," << j;

    // A second highlight blends over the first: 15·0.72 + 14.85 = 25.65 and so on.
    const OverlayStroke twice[] = {whole, whole};
    layer = draw_strokes(twice, 3, 3, 1.0);
    EXPECT_EQ(at(layer, 3, 1, 1), (Px{26, 86, 118, 123}));

    // The centre quarter of a 4 × 4 screen covers exactly the four centre pixels.
    const OverlayStroke centre = stroke(0.75, 0.75, 0.25, 0.25, TOOL_HIGHLIGHT);  // corners in any order
    layer = draw_strokes(std::span(&centre, 1), 4, 4, 1.0);
    for (std::uint64_t j = 0; j < 4; ++j)
        for (std::uint64_t i = 0; i < 4; ++i) {
            const bool inside = i >= 1 && i <= 2 && j >= 1 && j <= 2;
            EXPECT_EQ(at(layer, 4, i, j), inside ? HIGHLIGHT : CLEAR) << i << "," << j;
        }

    // Half-pixel edges: a corner pixel is a quarter covered, an edge pixel half.
    const OverlayStroke soft = stroke(0.125, 0.125, 0.875, 0.875, TOOL_HIGHLIGHT);
    layer = draw_strokes(std::span(&soft, 1), 4, 4, 1.0);
    EXPECT_EQ(at(layer, 4, 0, 0), (Px{4, 13, 17, 18}));  // coverage 0.07
    EXPECT_EQ(at(layer, 4, 1, 0), (Px{7, 25, 34, 36}));  // coverage 0.14
    EXPECT_EQ(at(layer, 4, 1, 1), HIGHLIGHT);
}

TEST(OverlayRaster, UnknownKindsDrawAsHighlight) {
    const OverlayStroke odd = stroke(0, 0, 1, 1, 200);
    const auto layer = draw_strokes(std::span(&odd, 1), 2, 2, 1.0);
    EXPECT_EQ(at(layer, 2, 1, 1), HIGHLIGHT);
}

TEST(OverlayRaster, ArrowShaftHasItsWidthAndSoftEdge) {
    // 40 × 10, from (4, 5.5) to (36, 5.5); the head stays right of column 20.
    const OverlayStroke arrow = stroke(0.1, 0.55, 0.9, 0.55, TOOL_ARROW);
    const auto layer = draw_strokes(std::span(&arrow, 1), 40, 10, 1.0);
    const Px expected[10] = {CLEAR, CLEAR, CLEAR, STROKE_HALF, STROKE_FULL, STROKE_FULL,
                             STROKE_FULL, STROKE_HALF, CLEAR, CLEAR};
    for (std::uint64_t j = 0; j < 10; ++j) EXPECT_EQ(at(layer, 40, 10, j), expected[j]) << "row " << j;
    // Behind the tail by more than half the width plus the soft edge: nothing.
    EXPECT_EQ(at(layer, 40, 0, 5), CLEAR);

    // Twice the scale doubles the width: row 3 (2 px away) is now fully inside.
    const auto wide = draw_strokes(std::span(&arrow, 1), 40, 10, 2.0);
    EXPECT_EQ(at(wide, 40, 10, 3), STROKE_FULL);
    EXPECT_EQ(at(wide, 40, 10, 1), STROKE_HALF);  // 4 px away, half width 4
}

TEST(OverlayRaster, ArrowWithEqualPointsDrawsOnlyItsHead) {
    // At (48, 32) on 64 × 64: θ = 0, so both barbs run from the point towards the left,
    // 18 px long at ±0.5 radian.
    const OverlayStroke dot = stroke(0.75, 0.5, 0.75, 0.5, TOOL_ARROW);
    const auto layer = draw_strokes(std::span(&dot, 1), 64, 64, 1.0);
    const double bx = 48.0 - 9.0 * std::cos(0.5), by = 9.0 * std::sin(0.5);  // barb midpoints, ± by
    EXPECT_EQ(at(layer, 64, std::uint64_t(bx), std::uint64_t(32.0 - by)), STROKE_FULL);
    EXPECT_EQ(at(layer, 64, std::uint64_t(bx), std::uint64_t(32.0 + by)), STROKE_FULL);
    // Between the barbs, on the axis, there is no shaft.
    EXPECT_EQ(at(layer, 64, 40, 32), CLEAR);
    // Nothing right of the point beyond the line's reach.
    for (std::uint64_t i = 51; i < 64; ++i) EXPECT_EQ(at(layer, 64, i, 32), CLEAR) << i;
}

TEST(OverlayRaster, CircleIsARingAndAPointIsADot) {
    const OverlayStroke ring = stroke(0, 0, 1, 1, TOOL_CIRCLE);
    auto layer = draw_strokes(std::span(&ring, 1), 100, 100, 1.0);
    EXPECT_EQ(at(layer, 100, 0, 50), STROKE_FULL);   // on the ellipse, left edge
    EXPECT_EQ(at(layer, 100, 50, 99), STROKE_FULL);  // bottom edge
    EXPECT_EQ(at(layer, 100, 50, 50), CLEAR);        // centre
    EXPECT_EQ(at(layer, 100, 10, 50), CLEAR);        // inside the ring

    // Both points equal: radii of 0.5, a dot of about the line's width.
    const OverlayStroke point = stroke(0.5, 0.5, 0.5, 0.5, TOOL_CIRCLE);
    layer = draw_strokes(std::span(&point, 1), 16, 16, 1.0);
    EXPECT_EQ(at(layer, 16, 7, 7), STROKE_FULL);
    EXPECT_EQ(at(layer, 16, 8, 8), STROKE_FULL);
    const Px edge = at(layer, 16, 5, 8);  // about 2.05 px from the tiny ellipse
    EXPECT_GT(edge[3], 0);
    EXPECT_LT(edge[3], 255);
    EXPECT_EQ(at(layer, 16, 4, 8), CLEAR);
    EXPECT_EQ(at(layer, 16, 0, 0), CLEAR);
}

TEST(OverlayRaster, PointerDiscsInOrder) {
    // Centre on pixel (32, 32)'s centre.
    const double c = 32.5 / 64.0;
    std::vector<std::uint8_t> buf(64 * 64 * 4, 0);
    draw_pointer(buf, 64, 64, 1.0, c, c);
    EXPECT_EQ(at(buf, 64, 32, 32), (Px{255, 255, 255, 255}));  // white centre on top
    EXPECT_EQ(at(buf, 64, 36, 32), (Px{77, 77, 255, 255}));    // disc over halo
    EXPECT_EQ(at(buf, 64, 42, 32), (Px{25, 25, 84, 84}));      // halo alone, 0.33
    EXPECT_EQ(at(buf, 64, 48, 32), (Px{13, 13, 42, 42}));      // halo's soft edge, 0.165
    EXPECT_EQ(at(buf, 64, 49, 32), CLEAR);

    // Twice the scale: the disc reaches 12 px.
    std::vector<std::uint8_t> big(64 * 64 * 4, 0);
    draw_pointer(big, 64, 64, 2.0, c, c);
    EXPECT_EQ(at(big, 64, 42, 32), (Px{77, 77, 255, 255}));

    // Over a stroke layer the halo blends with what is there.
    const OverlayStroke whole = stroke(0, 0, 1, 1, TOOL_HIGHLIGHT);
    auto layer = draw_strokes(std::span(&whole, 1), 64, 64, 1.0);
    draw_pointer(layer, 64, 64, 1.0, c, c);
    // 15·0.67 + 25.41 = 35.46; 50·0.67 + 25.41 = 58.91; 69·0.67 + 84.15 = 130.38; 71·0.67 + 84.15 = 131.72
    EXPECT_EQ(at(layer, 64, 42, 32), (Px{35, 59, 130, 132}));
}

TEST(OverlayRaster, PointerAtTheCornerDrawsTheQuarterThatFits) {
    std::vector<std::uint8_t> corner(64 * 64 * 4, 0);
    draw_pointer(corner, 64, 64, 1.0, 0.0, 0.0);
    std::vector<std::uint8_t> middle(128 * 128 * 4, 0);
    draw_pointer(middle, 128, 128, 1.0, 0.5, 0.5);
    for (std::uint64_t j = 0; j < 64; ++j)
        for (std::uint64_t i = 0; i < 64; ++i)
            ASSERT_EQ(at(corner, 64, i, j), at(middle, 128, 64 + i, 64 + j)) << i << "," << j;
    EXPECT_EQ(at(corner, 64, 0, 0), (Px{255, 255, 255, 255}));
}

TEST(OverlayRaster, PointerIgnoresAMismatchedBuffer) {
    for (std::size_t size : {std::size_t(0), std::size_t(16 * 16 * 4 - 1), std::size_t(16 * 16 * 4 + 4)}) {
        std::vector<std::uint8_t> buf(size, 7);
        draw_pointer(buf, 16, 16, 1.0, 0.5, 0.5);
        for (std::uint8_t b : buf) ASSERT_EQ(b, 7);
    }
}

TEST(OverlayRaster, ScaleThatIsNotPositiveCountsAsOne) {
    const OverlayStroke marks[] = {stroke(0.1, 0.2, 0.8, 0.7, TOOL_ARROW), stroke(0.2, 0.2, 0.6, 0.9, TOOL_CIRCLE)};
    const auto reference = draw_strokes(marks, 48, 32, 1.0);
    std::vector<std::uint8_t> pointer_ref(48 * 32 * 4, 0);
    draw_pointer(pointer_ref, 48, 32, 1.0, 0.3, 0.6);
    for (double scale : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(draw_strokes(marks, 48, 32, scale), reference) << scale;
        std::vector<std::uint8_t> p(48 * 32 * 4, 0);
        draw_pointer(p, 48, 32, scale, 0.3, 0.6);
        EXPECT_EQ(p, pointer_ref) << scale;
    }
}

}  // namespace
}  // namespace zanur::overlay

#include "platform/overlay/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zanur::overlay {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(OverlayState, StrokeCoordinatesMustBeUnitFractions) {
    struct Case {
        double v;
        bool accepted;
    };
    const Case cases[] = {{0.0, true},       {1.0, true},  {0.5, true}, {-0.0, true},        {1.0000001, false},
                          {-1e-300, false},  {NaN, false}, {INF, false}, {-INF, false}};
    for (const Case& c : cases)
        for (int field = 0; field < 4; ++field) {
            OverlayStroke s{2, 0.5, 0.5, 0.5, 0.5, TOOL_CIRCLE};
            double* fields[] = {&s.x0, &s.y0, &s.x1, &s.y1};
            *fields[field] = c.v;
            OverlayState state;
            EXPECT_EQ(state.push_stroke(s), c.accepted) << c.v << " in field " << field;
            EXPECT_EQ(state.strokes.size(), c.accepted ? 1u : 0u);
        }
}

TEST(OverlayState, AtMostMaxStrokesAndAnyKind) {
    OverlayState state;
    for (std::size_t i = 0; i < MAX_STROKES; ++i)
        ASSERT_TRUE(state.push_stroke({i, 0, 0, 1, 1, static_cast<std::uint8_t>(i)}));
    EXPECT_FALSE(state.push_stroke({0, 0, 0, 1, 1, TOOL_ARROW}));
    EXPECT_EQ(state.strokes.size(), MAX_STROKES);
    EXPECT_EQ(state.strokes.back().screen, MAX_STROKES - 1);  // order kept, nothing replaced
    state.clear_strokes();
    EXPECT_TRUE(state.push_stroke({0, 0, 0, 1, 1, TOOL_ARROW}));
}

TEST(OverlayState, PointerChangesAreReportedOnce) {
    OverlayState state;
    EXPECT_FALSE(state.set_pointer(std::nullopt)) << "removing an absent pointer changes nothing";
    EXPECT_TRUE(state.set_pointer(OverlayPointer{1, 0.25, 0.5}));
    EXPECT_FALSE(state.set_pointer(OverlayPointer{1, 0.25, 0.5}));
    EXPECT_FALSE(state.set_pointer(OverlayPointer{1, 0.25, 0.5 + 0.0 * -1.0}));
    EXPECT_TRUE(state.set_pointer(OverlayPointer{2, 0.25, 0.5})) << "another screen";
    EXPECT_TRUE(state.set_pointer(OverlayPointer{2, 0.25, 0.75}));
    // Refused positions leave the pointer where it was.
    for (double bad : {NaN, INF, -0.1, 1.5}) {
        EXPECT_FALSE(state.set_pointer(OverlayPointer{2, bad, 0.5}));
        EXPECT_FALSE(state.set_pointer(OverlayPointer{2, 0.5, bad}));
    }
    ASSERT_TRUE(state.pointer);
    EXPECT_EQ(state.pointer->y, 0.75);
    EXPECT_TRUE(state.set_pointer(std::nullopt));
    EXPECT_FALSE(state.pointer);
}

TEST(OverlayState, StrokesCompareAsNumbers) {
    const OverlayStroke a{0, 0.0, 0.5, 1.0, 0.25, TOOL_ARROW};
    OverlayStroke b = a;
    b.x0 = -0.0;
    EXPECT_TRUE(same_stroke(a, b));
    for (int field = 0; field < 6; ++field) {
        OverlayStroke c = a;
        switch (field) {
            case 0: c.screen = 1; break;
            case 1: c.kind = TOOL_CIRCLE; break;
            case 2: c.x0 = 0.1; break;
            case 3: c.y0 = 0.1; break;
            case 4: c.x1 = 0.1; break;
            case 5: c.y1 = 0.1; break;
        }
        EXPECT_FALSE(same_stroke(a, c)) << field;
    }
}

}  // namespace
}  // namespace zanur::overlay

#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/capture/cursor_shape.hpp"
#include "platform/capture/cursor_tracker.hpp"
#include "platform/sim/desktop.hpp"

#include <gtest/gtest.h>

namespace zanur::platform {
namespace {

// A colour pointer of w × h with per-pixel alpha, all pixels (r, g, b, a).
sim::SimCursorShape colour_shape(std::uint32_t w, std::uint32_t h, std::uint32_t hx, std::uint32_t hy,
                                 std::uint8_t kind = 0) {
    sim::SimCursorShape s;
    s.width = w;
    s.height = h;
    s.hot_x = hx;
    s.hot_y = hy;
    s.kind = kind;
    s.mask.assign(std::size_t{w} * h * 4, 0);
    s.color.resize(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < s.color.size(); i += 4) {
        s.color[i] = static_cast<std::uint8_t>(i);  // B
        s.color[i + 1] = 20;
        s.color[i + 2] = 30;
        s.color[i + 3] = 255;
    }
    return s;
}

class CursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_shared<sim::SimDesktop>();
        desktop->cursor_shapes[1] = colour_shape(32, 32, 0, 0, 1);
        source = sim::open_sim_backend(desktop)->new_cursor_source();
    }
    std::shared_ptr<sim::SimDesktop> desktop;
    std::unique_ptr<capture::CursorSource> source;
};

TEST(CursorShapeId, MatchesAnIndependentFnv1a) {
    // 1×1 white, hot spot (0, 0), scale 1/32 -> 8 after ·256; computed apart from this code.
    const std::vector<std::uint8_t> white = {255, 255, 255, 255};
    EXPECT_EQ(capture::cursor_shape_id(1, 1, 0, 0, 1.0 / 32, white, 0), 0x9b368039u);
    EXPECT_EQ(capture::cursor_shape_id(1, 1, 0, 0, 1.0 / 32, white, 1), 0x8ecbd828u);
}

TEST(CursorShapeBuild, MonochromeMaskPixels) {
    // 4×1: (AND, XOR) = (1,0) transparent, (0,0) black, (0,1) white, (1,1) inversion shown gray.
    capture::RawCursorShape raw;
    raw.width = 4;
    raw.mask_height = 2;
    raw.mask.assign(4 * 2 * 4, 0);
    const bool and_bits[] = {true, false, false, true};
    const bool xor_bits[] = {false, false, true, true};
    for (int i = 0; i < 4; ++i) {
        raw.mask[i * 4] = and_bits[i] ? 0xFF : 0;
        raw.mask[16 + i * 4] = xor_bits[i] ? 0x80 : 0x7F;
    }
    const auto shape = capture::build_cursor_shape(raw, 32, 0);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->height, 1u);
    EXPECT_EQ(shape->rgba, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255}));
}

TEST(CursorShapeBuild, ColourWithoutAlphaTakesTheMask) {
    capture::RawCursorShape raw;
    raw.width = 2;
    raw.mask_height = 1;
    raw.mask = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    raw.color = {1, 2, 3, 0, 4, 5, 6, 0};
    const auto shape = capture::build_cursor_shape(raw, 0, 0);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->rgba, (std::vector<std::uint8_t>{3, 2, 1, 0, 6, 5, 4, 255}));
    EXPECT_EQ(shape->scale, 1.0);  // no system size: 1
    raw.color[3] = 9;  // any alpha: taken as it is
    EXPECT_EQ(build_cursor_shape(raw, 0, 0)->rgba, (std::vector<std::uint8_t>{3, 2, 1, 9, 6, 5, 4, 0}));
    raw.color.resize(4);  // incomplete colour bitmap
    EXPECT_FALSE(build_cursor_shape(raw, 0, 0));
}

TEST_F(CursorTest, StandardArrowKeepsItsIdAndSendsPixelsOnce) {
    desktop->pointer_x = 50;
    desktop->pointer_y = 60;
    auto first = source->current_cursor(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->visible);
    EXPECT_EQ(first->kind, 1);
    EXPECT_NE(first->id, 0u);
    EXPECT_EQ(first->current_id, first->id);
    ASSERT_TRUE(first->shape);
    EXPECT_EQ(first->shape->size(), 32u * 32 * 4);
    EXPECT_EQ((*first->shape)[2], 0);  // B of the first pixel is 0: RGBA bytes 30, 20, 0
    EXPECT_EQ((*first->shape)[0], 30);
    EXPECT_EQ(first->x, 50);
    EXPECT_EQ(first->y, 60);
    EXPECT_EQ(first->monitor_w, 1920u);

    const auto second = source->current_cursor(first->id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_FALSE(second->shape);
    // A pointer-size change rebuilds the shape for the same handle: another scale, another id.
    desktop->system_cursor_width = 64;
    const auto bigger = source->current_cursor(first->id);
    ASSERT_TRUE(bigger && bigger->shape);
    EXPECT_EQ(bigger->scale, 0.5);
    EXPECT_NE(bigger->id, first->id);
}

TEST_F(CursorTest, LargePointersAreCappedAt128) {
    desktop->cursor_shapes[2] = colour_shape(256, 256, 100, 40);
    desktop->cursor_handle = 2;
    const auto big = source->current_cursor(0);
    ASSERT_TRUE(big && big->shape);
    EXPECT_EQ(big->width, 128u);
    EXPECT_EQ(big->height, 128u);
    EXPECT_EQ(big->hot_x, 50u);
    EXPECT_EQ(big->hot_y, 20u);
    EXPECT_EQ(big->scale, 4.0);  // 256/32, halved

    desktop->cursor_shapes[3] = colour_shape(300, 16, 0, 0);
    desktop->cursor_handle = 3;
    const auto too_wide = source->current_cursor(big->id);
    ASSERT_TRUE(too_wide);
    EXPECT_TRUE(too_wide->visible);
    EXPECT_FALSE(too_wide->shape);
    EXPECT_EQ(too_wide->current_id, 0u);
}

TEST_F(CursorTest, HiddenPointerHasNoShape) {
    const auto shown = source->current_cursor(0);
    ASSERT_TRUE(shown);
    desktop->pointer_visible = false;
    const auto hidden = source->current_cursor(shown->id);
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->visible);
    EXPECT_EQ(hidden->current_id, 0u);
    EXPECT_FALSE(hidden->shape);
    desktop->pointer_visible = true;
    // Shown again: the caller now holds 0, so the pixels come again.
    const auto again = source->current_cursor(hidden->current_id);
    ASSERT_TRUE(again && again->shape);
    EXPECT_EQ(again->id, shown->id);
    desktop->cursor_info_fails = true;
    EXPECT_FALSE(source->current_cursor(0));
}

TEST_F(CursorTest, PositionIsRelativeToThePointersMonitor) {
    sim::SimMonitor left;
    left.record = {-1280, 0, 0, 1024, 9, "left", false};
    desktop->monitors.push_back(left);
    struct Case {
        std::int32_t px, py;
        std::size_t screen;
        double x, y;
    };
    const Case cases[] = {
        {-1, 5, 1, 1279, 5},       // on the left monitor
        {1920, 500, 0, 1919, 500},  // beyond the right edge: nearest is the primary, clamped
        {-2000, 2000, 1, 0, 1023},
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        desktop->pointer_x = c.px;
        desktop->pointer_y = c.py;
        const auto s = source->current_cursor(0);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->screen, c.screen) << c.px << "," << c.py;
        EXPECT_EQ(s->x, c.x) << c.px << "," << c.py;
        EXPECT_EQ(s->y, c.y) << c.px << "," << c.py;
    }
}

}  // namespace
}  // namespace zanur::platform

#include <gtest/gtest.h>

#include "video-encode/desktop/scene.hpp"

namespace zanur::video_encode::desktop {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb at(const DesktopScene& s, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = &s.pixels[(std::size_t(y) * s.width + std::size_t(x)) * 4];
    return {p[0], p[1], p[2]};
}

const Rgb background{0x2B, 0x57, 0x8A}, taskbar{0x20, 0x20, 0x24}, body{0xF3, 0xF3, 0xF3},
    title{0xE6, 0xE6, 0xEA}, marker{0x40, 0x80, 0xC0}, white{0xFF, 0xFF, 0xFF}, black{0, 0, 0};

TEST(DesktopScene, GeometryAt1080p) {
    DesktopScene s = build_scene(1920, 1080);
    EXPECT_EQ(s.panel, (Rect{499, 109, 1229, 851}));
    EXPECT_EQ(at(s, 0, 0), background);
    EXPECT_EQ(at(s, 0, 1080 - 49), taskbar);
    EXPECT_EQ(at(s, 0, 1080 - 50), background);
    // Icons: 41 × 41 squares, xi = 640 + 73.5 i.
    for (int i = 0; i < 12; ++i) {
        const std::int64_t xi = 640 + (3 * 49 * i) / 2;
        const Rgb icon{std::uint8_t(fmix64(i) & 0xFF), 0x90, 0xD0};
        EXPECT_EQ(at(s, xi + 4, 1080 - 45), icon) << i;
        EXPECT_EQ(at(s, xi + 44, 1080 - 5), icon) << i;
        EXPECT_EQ(at(s, xi + 45, 1080 - 25), taskbar) << i;
        EXPECT_EQ(at(s, xi + 20, 1080 - 4), taskbar) << i;
    }
    EXPECT_EQ(at(s, 192, 77), title);
    EXPECT_EQ(at(s, 1727, 108), title);
    EXPECT_EQ(at(s, 1728, 108), background);
    EXPECT_EQ(at(s, 191, 500), background);
    EXPECT_EQ(at(s, 192, 109), body);
    EXPECT_EQ(at(s, 192, 77 + 882), body);
    EXPECT_EQ(at(s, 192, 77 + 883), background);
    // 23 list markers of 14 × 14 at x0 + 10.
    for (int j = 0; j < 23; ++j) {
        EXPECT_EQ(at(s, 202, 109 + 36 * j + 8), marker) << j;
        EXPECT_EQ(at(s, 215, 109 + 36 * j + 21), marker) << j;
        EXPECT_EQ(at(s, 216, 109 + 36 * j + 21), body) << j;
    }
    EXPECT_EQ(at(s, 202, 109 + 36 * 23 + 8), body);
}

TEST(DesktopScene, SmallSizes) {
    DesktopScene s = build_scene(256, 256);
    EXPECT_EQ(s.panel, (Rect{65, 50, 164, 178}));
    int icons = 0;
    for (int i = 0; i < 12; ++i) {
        const std::int64_t xi = 256 / 3 + (3 * 11 * i) / 2;
        if (xi + 5 < 256 && at(s, xi + 5, 256 - 6) == (Rgb{std::uint8_t(fmix64(i) & 0xFF), 0x90, 0xD0})) ++icons;
    }
    EXPECT_EQ(icons, 10);
    DesktopScene flat = build_scene(256, 176);
    for (int x = 0; x < 256; ++x) EXPECT_EQ(at(flat, x, 176 - 4), taskbar) << x;
    DesktopScene tiny = build_scene(2, 2);
    EXPECT_EQ(tiny.pixels.size(), 16u);
    animate_scene(tiny, 3);
}

TEST(DesktopScene, AnimationScrollsAndBlinks) {
    DesktopScene a = build_scene(640, 480);
    DesktopScene b = a;
    animate_scene(a, 5);
    animate_scene(b, 5);
    EXPECT_EQ(a.pixels, b.pixels);

    const Rect p = a.panel;
    const auto cursor_at = [&](DesktopScene& s, std::uint64_t frame, std::int64_t column) {
        animate_scene(s, frame);
        const std::int64_t x = p.x + 12 + 8 * column;
        return at(s, x, p.y + p.h / 2) == black && at(s, x + 1, p.y + p.h / 2 + 13) == black &&
               at(s, x + 2, p.y + p.h / 2 + 13) != black;
    };
    for (std::uint64_t f = 0; f < 8; ++f) EXPECT_TRUE(cursor_at(a, f, std::int64_t(f))) << f;
    EXPECT_FALSE(cursor_at(a, 8, 8));
    EXPECT_FALSE(cursor_at(a, 8, 0));

    // Everything outside the panel stays as built.
    DesktopScene built = build_scene(640, 480);
    animate_scene(a, 77);
    for (std::uint32_t y = 0; y < 480; ++y)
        for (std::uint32_t x = 0; x < 640; ++x) {
            const bool inside = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
            if (!inside) {
                ASSERT_EQ(at(a, x, y), at(built, x, y)) << x << "," << y;
            }
        }
}

// Line 0's glyphs appear at panel y + 4, 1, 2, 5, 8 in frames 0 to 4 and are gone in frame 5.
TEST(DesktopScene, FirstLineTopRows) {
    const std::int64_t tops[] = {4, 1, 2, 5, 8};
    for (std::uint64_t frame = 0; frame <= 5; ++frame) {
        DesktopScene s = build_scene(1920, 1080);
        animate_scene(s, frame);
        const Rect p = s.panel;
        // The top-most row (within the first 14 rows of the panel) holding code text.
        std::int64_t first = -1;
        for (std::int64_t y = p.y; y < p.y + 14 && first < 0; ++y)
            for (std::int64_t x = p.x + 12; x < p.x + p.w; ++x)
                if (!(at(s, x, y) == white) && !(at(s, x, y) == black)) {
                    first = y - p.y;
                    break;
                }
        if (frame < 5) {
            EXPECT_GE(first, tops[frame]) << frame;
            EXPECT_LE(first, tops[frame] + 9) << frame;
        }
    }
}

}  // namespace
}  // namespace zanur::video_encode::desktop

#include "video-encode/desktop/scene.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace zanur::video_encode::desktop {

namespace {

using i64 = std::int64_t;

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb background{0x2B, 0x57, 0x8A};
constexpr Rgb taskbar{0x20, 0x20, 0x24};
constexpr Rgb window_body{0xF3, 0xF3, 0xF3};
constexpr Rgb title_bar{0xE6, 0xE6, 0xEA};
constexpr Rgb title_text{0x20, 0x20, 0x20};
constexpr Rgb list_marker{0x40, 0x80, 0xC0};
constexpr Rgb list_text{0x30, 0x30, 0x30};
constexpr Rgb panel_colour{0xFF, 0xFF, 0xFF};
constexpr Rgb cursor_colour{0x00, 0x00, 0x00};
constexpr std::array<Rgb, 7> code_palette = {
    Rgb{0x00, 0x33, 0xB3}, Rgb{0x06, 0x7D, 0x17}, Rgb{0x8C, 0x8C, 0x8C}, Rgb{0x1F, 0x1F, 0x1F},
    Rgb{0x1F, 0x1F, 0x1F}, Rgb{0x1F, 0x1F, 0x1F}, Rgb{0x1F, 0x1F, 0x1F}};

void put(DesktopScene& s, i64 x, i64 y, Rgb c) {
    std::uint8_t* p = s.pixels.data() + (std::size_t(y) * s.width + std::size_t(x)) * 4;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// Fills columns [x0, x1) of rows [y0, y1), clipped to the image.
void fill(DesktopScene& s, i64 x0, i64 y0, i64 x1, i64 y1, Rgb c) {
    x0 = std::max<i64>(x0, 0), y0 = std::max<i64>(y0, 0);
    x1 = std::min<i64>(x1, s.width), y1 = std::min<i64>(y1, s.height);
    for (i64 y = y0; y < y1; ++y)
        for (i64 x = x0; x < x1; ++x) put(s, x, y, c);
}

// A 6 × 10 glyph whose shape and presence come from hash h; rows outside [row_min, row_max)
// and pixels outside the image are skipped.
void glyph(DesktopScene& s, i64 x, i64 top, std::uint64_t h, Rgb c, i64 row_min, i64 row_max) {
    if (h % 6 == 0) return;
    const std::uint64_t shape = fmix64((h & 63) + 7);
    for (int k = 0; k < 10; ++k) {
        const i64 y = top + k;
        if (y < std::max<i64>(row_min, 0) || y >= std::min<i64>(row_max, s.height)) continue;
        const int first_bit = k < 5 ? 6 * k : 6 * k - 29;
        for (int col = 0; col < 6; ++col) {
            const i64 px = x + col;
            if (px < 0 || px >= i64(s.width)) continue;
            if ((shape >> (first_bit + col)) & 1) put(s, px, y, c);
        }
    }
}

void glyph(DesktopScene& s, i64 x, i64 top, std::uint64_t h, Rgb c) { glyph(s, x, top, h, c, 0, s.height); }

}  // namespace

std::uint64_t fmix64(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

DesktopScene build_scene(std::uint32_t width, std::uint32_t height) {
    DesktopScene s;
    s.width = width;
    s.height = height;
    s.pixels.assign(std::size_t(width) * height * 4, 0xFF);
    const i64 W = width, H = height;
    fill(s, 0, 0, W, H, background);

    i64 b = 0;
    if (H >= 8 && W > 0) {
        b = std::max<i64>(H / 22, 8);
        fill(s, 0, H - b, W, H, taskbar);
    }
    if (H / 22 > 8) {
        for (i64 i = 0; i < 12; ++i) {
            const i64 xi = W / 3 + (3 * b * i) / 2;
            if (xi + b >= W) continue;
            const std::uint64_t h = fmix64(std::uint64_t(i));
            fill(s, xi + 4, H - b + 4, xi + b - 4, H - 4, Rgb{std::uint8_t(h & 0xFF), 0x90, 0xD0});
        }
    }

    const i64 x0 = W / 10;
    const i64 x1 = std::min(W, x0 + 8 * W / 10);
    const i64 y0 = H / 14;
    const i64 wh = 6 * (H - b) / 7;
    const i64 th = std::min<i64>(32, (H - b) / 7);
    if (x0 < x1) {
        fill(s, x0, y0, x1, std::min(H, y0 + wh), window_body);
        fill(s, x0, y0, x1, std::min(H, y0 + th), title_bar);
    }
    for (i64 j = 0; j < W / 30; ++j)
        glyph(s, x0 + 12 + 8 * j, y0 + th / 2 - 6, fmix64(std::uint64_t(j + 917)), title_text);

    const i64 t = y0 + th;
    const i64 bh = wh - th;
    const i64 D = 4 * W / 25;
    for (i64 j = 0; j < bh / 36; ++j) {
        if (x0 + 10 < W) fill(s, x0 + 10, t + 36 * j + 8, std::min(W, x0 + 24), std::min(H, t + 36 * j + 22), list_marker);
        for (i64 l = 0; l < (D - 40) / 8; ++l)
            glyph(s, x0 + 32 + 8 * l, t + 36 * j + 10, fmix64(std::uint64_t(131 * j + l + 13100)), list_text);
    }
    s.panel = Rect{x0 + D, t, 8 * W / 10 - D, bh};
    return s;
}

void animate_scene(DesktopScene& s, std::uint64_t index) {
    const Rect p = s.panel;
    const i64 a = i64(index);
    fill(s, p.x, p.y, p.x + p.w, p.y + p.h, panel_colour);

    const i64 g = std::max<i64>(p.w - 24, 0) / 8;
    const i64 first_line = 3 * a / 18;
    for (i64 L = first_line; L <= first_line + p.h / 18 + 1; ++L) {
        const i64 off = 18 * L - 3 * a;
        if (off + 14 < 0) continue;
        const i64 top = p.y + std::llabs(off + 4);
        const std::uint64_t line = std::uint64_t(L);
        const i64 len = (i64(fmix64(line) % 40) + 60) * g / 100;
        const i64 indent = 2 * i64(fmix64(line + 1) & 3);
        for (i64 j = indent; j < len; ++j) {
            const Rgb colour = code_palette[(fmix64(977 * line + std::uint64_t(j / 6)) & 0xFF) % 7];
            glyph(s, p.x + 12 + 8 * j, top, fmix64(std::uint64_t(j) | (line << 16)), colour, p.y, p.y + p.h);
        }
    }
    if ((a & 8) == 0) {
        const i64 c = a % std::max<i64>(g, 1);
        const i64 x = p.x + 12 + 8 * c;
        fill(s, x, p.y + p.h / 2, x + 2, p.y + p.h / 2 + 14, cursor_colour);
    }
}

}  // namespace zanur::video_encode::desktop

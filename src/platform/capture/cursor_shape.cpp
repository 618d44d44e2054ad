#include "platform/capture/cursor_shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zanur::capture {

namespace {

constexpr std::uint32_t FNV_OFFSET = 0x811C9DC5u;
constexpr std::uint32_t FNV_PRIME = 0x01000193u;

void fnv(std::uint32_t& h, std::uint8_t byte) {
    h ^= byte;
    h *= FNV_PRIME;
}

void fnv32(std::uint32_t& h, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) fnv(h, static_cast<std::uint8_t>(v >> (8 * i)));
}

std::int64_t round_saturating_i64(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::uint32_t cursor_shape_id(std::uint32_t width, std::uint32_t height, std::uint32_t hot_x, std::uint32_t hot_y,
                              double scale, const std::vector<std::uint8_t>& rgba, std::uint8_t kind) {
    std::uint32_t h = FNV_OFFSET;
    fnv32(h, width);
    fnv32(h, height);
    fnv32(h, hot_x);
    fnv32(h, hot_y);
    fnv32(h, static_cast<std::uint32_t>(static_cast<std::uint64_t>(round_saturating_i64(scale * 256.0))));
    for (std::uint8_t b : rgba) fnv(h, b);
    if (h == 0) h = 1;
    if (kind != 0) {
        const std::uint32_t mixed = h ^ kind;
        h = mixed == 0 ? 1 : mixed * FNV_PRIME;
    }
    return h;
}

std::optional<PointerShape> build_cursor_shape(const RawCursorShape& raw, std::int32_t system_cursor_width,
                                              std::uint8_t kind) {
    const bool mono = raw.color.empty();
    const std::uint32_t w = raw.width;
    const std::uint32_t h = mono ? raw.mask_height / 2 : raw.mask_height;
    if (w < 1 || w > 256 || h < 1 || h > 256) return std::nullopt;
    const std::size_t plane = std::size_t{w} * h * 4;
    if (raw.mask.size() < (mono ? 2 * plane : plane)) return std::nullopt;
    if (!mono && raw.color.size() < plane) return std::nullopt;

    PointerShape shape;
    shape.kind = kind;
    shape.rgba.resize(plane);
    bool any_alpha = false;
    if (!mono)
        for (std::size_t i = 3; i < plane; i += 4) any_alpha = any_alpha || raw.color[i] != 0;
    for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
        std::uint8_t* o = &shape.rgba[p * 4];
        const bool and_set = raw.mask[p * 4] >= 0x80;
        if (mono) {
            const bool xor_set = raw.mask[plane + p * 4] >= 0x80;
            const std::uint8_t v = and_set ? (xor_set ? 128 : 0) : (xor_set ? 255 : 0);
            const std::uint8_t a = (and_set && !xor_set) ? 0 : 255;
            // Screen inversion (both set) cannot be shown as pixels: gray stands for it.
            o[0] = o[1] = o[2] = v;
            o[3] = a;
        } else {
            const std::uint8_t* c = &raw.color[p * 4];
            o[0] = c[2];
            o[1] = c[1];
            o[2] = c[0];
            o[3] = any_alpha ? c[3] : (and_set ? 0 : 255);
        }
    }
    shape.width = w;
    shape.height = h;
    shape.hot_x = raw.hot_x;
    shape.hot_y = raw.hot_y;
    shape.scale = system_cursor_width < 1 ? 1.0 : double(w) / double(system_cursor_width);

    const std::uint32_t m = std::max(w, h);
    if (m > MAX_CURSOR_SIDE) {
        const std::uint32_t nw = std::max<std::uint32_t>(w * MAX_CURSOR_SIDE / m, 1);
        const std::uint32_t nh = std::max<std::uint32_t>(h * MAX_CURSOR_SIDE / m, 1);
        std::vector<std::uint8_t> scaled(std::size_t{nw} * nh * 4);
        for (std::uint32_t y = 0; y < nh; ++y)
            for (std::uint32_t x = 0; x < nw; ++x) {
                const std::uint32_t sx = x * w / nw, sy = y * h / nh;
                std::copy_n(&shape.rgba[(std::size_t{sy} * w + sx) * 4], 4, &scaled[(std::size_t{y} * nw + x) * 4]);
            }
        if (nw != w) {
            shape.hot_x = shape.hot_x * nw / w;
            shape.hot_y = shape.hot_y * nh / h;
            shape.scale *= double(nw) / double(w);
        }
        shape.rgba = std::move(scaled);
        shape.width = nw;
        shape.height = nh;
    }
    shape.hot_x = std::min(shape.hot_x, shape.width);
    shape.hot_y = std::min(shape.hot_y, shape.height);
    shape.id = cursor_shape_id(shape.width, shape.height, shape.hot_x, shape.hot_y, shape.scale, shape.rgba, kind);
    return shape;
}

}  // namespace zanur::capture

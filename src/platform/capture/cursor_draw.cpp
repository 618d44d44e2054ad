#include "platform/capture/system.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zanur::capture {

namespace {

std::int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Where the pointer image goes: stretched to size × size from (x0, y0), as the system draws icons.
struct Placement {
    std::int32_t x0 = 0, y0 = 0, size = 0;
};

Placement place(OutputSize out, const display::MonitorRecord& monitor, const CursorSpot& spot,
                const CursorImage& image) {
    const std::int64_t monitor_w = std::int64_t{monitor.right} - monitor.left;
    const double scale = double(out.width) / double(monitor_w < 2 ? 1 : monitor_w);
    return {to_i32((double(spot.x) - monitor.left - image.hot_x) * scale),
            to_i32((double(spot.y) - monitor.top - image.hot_y) * scale), std::max(to_i32(image.nominal_size * scale), 8)};
}

bool drawable(const CursorImage& image) {
    return image.width != 0 && image.height != 0 && image.rgba.size() >= std::size_t{image.width} * image.height * 4;
}

}  // namespace

std::optional<Rect> cursor_area(OutputSize out, const display::MonitorRecord& monitor, const CursorSpot& spot,
                                const CursorImage& image) {
    if (!drawable(image)) return std::nullopt;
    const Placement p = place(out, monitor, spot, image);
    const std::int64_t left = std::max<std::int64_t>(p.x0, 0), top = std::max<std::int64_t>(p.y0, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{p.x0} + p.size, out.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{p.y0} + p.size, out.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return Rect{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(right - left),
                static_cast<std::uint32_t>(bottom - top)};
}

void draw_cursor(std::vector<std::uint8_t>& surface, OutputSize out, const display::MonitorRecord& monitor,
                 const CursorSpot& spot, const CursorImage& image) {
    if (!drawable(image)) return;
    if (surface.size() < std::size_t{out.width} * out.height * 4) return;
    const auto [x0, y0, size] = place(out, monitor, spot, image);
    for (std::int32_t dy = 0; dy < size; ++dy) {
        const std::int64_t y = std::int64_t{y0} + dy;
        if (y < 0 || y >= out.height) continue;
        const std::uint32_t sy = static_cast<std::uint32_t>(std::int64_t{dy} * image.height / size);
        for (std::int32_t dx = 0; dx < size; ++dx) {
            const std::int64_t x = std::int64_t{x0} + dx;
            if (x < 0 || x >= out.width) continue;
            const std::uint32_t sx = static_cast<std::uint32_t>(std::int64_t{dx} * image.width / size);
            const std::uint8_t* s = &image.rgba[(std::size_t{sy} * image.width + sx) * 4];
            const unsigned a = s[3];
            if (a == 0) continue;
            std::uint8_t* d = &surface[(static_cast<std::size_t>(y) * out.width + static_cast<std::size_t>(x)) * 4];
            // Surface bytes are B, G, R; the image is R, G, B.
            d[0] = static_cast<std::uint8_t>((s[2] * a + d[0] * (255 - a) + 127) / 255);
            d[1] = static_cast<std::uint8_t>((s[1] * a + d[1] * (255 - a) + 127) / 255);
            d[2] = static_cast<std::uint8_t>((s[0] * a + d[2] * (255 - a) + 127) / 255);
        }
    }
}

void draw_cursor_rgba(std::vector<std::uint8_t>& image, OutputSize out, const display::MonitorRecord& monitor,
                      const CursorSpot& spot, const CursorImage& cursor) {
    // The blend works byte by byte: with the pointer's red and blue traded, drawing onto R, G, B
    // gives the very bytes that drawing onto B, G, R and converting would.
    CursorImage swapped = cursor;
    for (std::size_t i = 0; i + 3 < swapped.rgba.size(); i += 4) std::swap(swapped.rgba[i], swapped.rgba[i + 2]);
    draw_cursor(image, out, monitor, spot, swapped);
}

std::optional<bool> ScreenDevice::read_back_changed(OutputSize out, std::uint8_t rotation, std::vector<std::uint8_t>& front,
                                                    std::vector<std::uint8_t>& scratch) {
    if (!read_back(out, rotation, scratch)) return std::nullopt;
    const bool changed = scratch != front;
    if (changed) std::swap(scratch, front);
    return changed;
}

std::optional<OwnCopy> ScreenDevice::own_copy(OutputSize, std::uint8_t) { return std::nullopt; }

}  // namespace zanur::capture

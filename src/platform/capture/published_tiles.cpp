#include "platform/capture/published_tiles.hpp"

#include <algorithm>
#include <atomic>

#include "codec/frame_delta.hpp"
#include "codec/tile_grid.hpp"
#include "platform/capture/pixels.hpp"

namespace zanur::capture {

namespace {

using codec::TileGrid;
using codec::tile_side;

std::atomic<std::uint64_t> next_owner{1};

bool overlaps(const Rect& r, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
    return std::uint64_t{r.x} < x + w && x < std::uint64_t{r.x} + r.w && std::uint64_t{r.y} < y + h &&
           y < std::uint64_t{r.y} + r.h;
}

// Calls f(tile index) for every tile `area` covers.
template <typename F>
void for_tiles_under(const TileGrid& g, const Rect& area, F f) {
    const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{area.x} + area.w, g.width);
    const std::uint64_t bottom = std::min<std::uint64_t>(std::uint64_t{area.y} + area.h, g.height);
    if (area.w == 0 || area.h == 0 || area.x >= right || area.y >= bottom) return;
    for (std::uint64_t row = area.y / tile_side; row <= (bottom - 1) / tile_side; ++row)
        for (std::uint64_t col = area.x / tile_side; col <= (right - 1) / tile_side; ++col) f(row * g.columns + col);
}

}  // namespace

PublishedTiles::PublishedTiles(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), id_(next_owner++) {
    const std::uint64_t count = TileGrid::of(width, height).count();
    digests_.assign(count, 0);
    changed_at_.assign(count, version_);
    damaged_.assign(count, 1);
}

void PublishedTiles::damage(const std::optional<std::vector<Rect>>& areas) {
    if (!areas) {
        std::fill(damaged_.begin(), damaged_.end(), 1);
        return;
    }
    const TileGrid g = TileGrid::of(width_, height_);
    for (const Rect& r : *areas) for_tiles_under(g, r, [&](std::uint64_t i) { damaged_[i] = 1; });
}

bool PublishedTiles::update(const std::uint8_t* bgrx, std::size_t pitch, std::uint8_t* rgba, const PixelsTag& held) {
    const TileGrid g = TileGrid::of(width_, height_);
    const bool known = held.owner == id_ && held.version <= version_;
    const std::size_t stride = std::size_t{width_} * 4;
    const std::uint64_t next = version_ + 1;
    bool changed = first_;
    std::vector<std::uint8_t> need(g.columns);
    for (std::uint64_t row = 0; row < g.rows; ++row) {
        bool any = false;
        for (std::uint64_t col = 0; col < g.columns; ++col) {
            const std::uint64_t i = row * g.columns + col;
            need[col] = !known || damaged_[i] || changed_at_[i] > held.version ||
                        (held.pointer && overlaps(*held.pointer, col * tile_side, row * tile_side, g.tile_width(i),
                                                  g.tile_height(i)));
            any = any || need[col];
        }
        if (!any) continue;
        const std::uint64_t y0 = row * tile_side, rows = g.tile_height(row * g.columns);
        // Runs of neighbouring tiles are converted row by row in one go.
        for (std::uint64_t col = 0; col < g.columns;) {
            if (!need[col]) {
                ++col;
                continue;
            }
            std::uint64_t end = col;
            while (end < g.columns && need[end]) ++end;
            const std::uint64_t x0 = col * tile_side;
            const std::uint64_t pixels = std::min<std::uint64_t>(end * tile_side, width_) - x0;
            for (std::uint64_t y = y0; y < y0 + rows; ++y)
                bgrx_to_rgba_row(bgrx + y * pitch + x0 * 4, rgba + y * stride + x0 * 4, pixels);
            for (std::uint64_t c = col; c < end; ++c) {
                const std::uint64_t i = row * g.columns + c;
                const std::uint64_t d =
                    codec::tile_digest(rgba + g.frame_offset(i), stride, std::size_t{g.tile_width(i)} * 4, g.tile_height(i));
                if (d != digests_[i] || first_) {
                    digests_[i] = d;
                    changed_at_[i] = next;
                    changed = true;
                }
            }
            col = end;
        }
    }
    std::fill(damaged_.begin(), damaged_.end(), 0);
    if (changed) version_ = next;
    first_ = false;
    return changed;
}

std::vector<std::uint64_t> redigest_area(const std::vector<std::uint64_t>& digests, const std::uint8_t* rgba,
                                         std::uint32_t width, std::uint32_t height, const Rect& area) {
    const TileGrid g = TileGrid::of(width, height);
    std::vector<std::uint64_t> out = digests;
    if (out.size() != g.count()) return out;
    const std::size_t stride = std::size_t{width} * 4;
    for_tiles_under(g, area, [&](std::uint64_t i) {
        out[i] = codec::tile_digest(rgba + g.frame_offset(i), stride, std::size_t{g.tile_width(i)} * 4, g.tile_height(i));
    });
    return out;
}

}  // namespace zanur::capture

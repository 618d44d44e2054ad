#include "codec/tile_bitmap.hpp"

#include <algorithm>
#include <cmath>

#include "codec/tile_grid.hpp"
#include "codec/zlib_compress.hpp"

namespace zanur::codec {

std::vector<std::uint8_t> rects_to_tile_bitmap(std::span<const Rect> rects, std::uint32_t width,
                                               std::uint32_t height) {
    const TileGrid g = TileGrid::of(width, height);
    std::vector<std::uint8_t> bitmap(g.bitmap_bytes(), 0);
    for (const Rect& r : rects) {
        // Right and bottom edges saturate instead of wrapping, then stop at the frame.
        const std::uint64_t x1 = std::min<std::uint64_t>(std::min<std::uint64_t>(std::uint64_t{r.x} + r.width, 0xFFFFFFFFu), width);
        const std::uint64_t y1 = std::min<std::uint64_t>(std::min<std::uint64_t>(std::uint64_t{r.y} + r.height, 0xFFFFFFFFu), height);
        if (r.x >= x1 || r.y >= y1) continue;
        for (std::uint64_t row = r.y / tile_side; row <= (y1 - 1) / tile_side; ++row)
            for (std::uint64_t col = r.x / tile_side; col <= (x1 - 1) / tile_side; ++col) {
                const std::uint64_t i = row * g.columns + col;
                bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            }
    }
    return bitmap;
}

void or_bitmap(std::span<std::uint8_t> target, std::span<const std::uint8_t> source) {
    const std::size_t n = std::min(target.size(), source.size());
    for (std::size_t k = 0; k < n; ++k) target[k] |= source[k];
}

std::vector<std::uint64_t> tiles_in_bitmap(std::span<const std::uint8_t> bitmap, std::uint64_t first,
                                           std::uint64_t end) {
    std::vector<std::uint64_t> out;
    end = std::min<std::uint64_t>(end, std::uint64_t{bitmap.size()} * 8);
    std::uint64_t i = first;
    while (i < end) {
        const std::uint8_t byte = static_cast<std::uint8_t>(bitmap[i / 8] >> (i % 8));
        if (byte == 0) {
            i = (i / 8 + 1) * 8;  // the rest of this byte is clear
            continue;
        }
        if (byte & 1) out.push_back(i);
        ++i;
    }
    return out;
}

std::uint64_t burst_budget(std::uint8_t rtt_known, std::int64_t rtt_us, std::uint8_t rate_known,
                           double rate_bytes_per_second) {
    constexpr std::uint64_t floor_bytes = 32'768, cap_bytes = 65'536;
    if (!rtt_known || !rate_known || rtt_us <= 0 || !std::isfinite(rate_bytes_per_second) ||
        rate_bytes_per_second <= 0)
        return floor_bytes;
    const double bytes = std::floor(rate_bytes_per_second * static_cast<double>(rtt_us) / 1'000'000.0);
    if (bytes >= double(cap_bytes)) return cap_bytes;
    if (bytes < double(floor_bytes + 1)) return floor_bytes;
    return static_cast<std::uint64_t>(bytes);
}

Result<std::vector<std::uint8_t>, vexo::VexoError> zlib_compress_fwd(std::span<const std::uint8_t> bytes,
                                                               std::uint32_t level) {
    return zlib_compress(bytes, level);
}

}  // namespace zanur::codec

#include "codec/frame_delta.hpp"

#include <bit>
#include <cstring>

namespace zanur::codec {

Result<void, vexo::VexoError> check_frame(std::size_t pixel_bytes, std::uint32_t width, std::uint32_t height) {
    if (width < 1 || width > 8192 || height < 1 || height > 8192)
        return err(vexo::VexoError::protocol("dimensions d'image invalides"));
    if (pixel_bytes != std::size_t{width} * height * 4) return err(vexo::VexoError::protocol("pixels incohérents"));
    return {};
}

namespace {

// Compares a tile row by row and stops at the first row that differs.
bool tile_changed(const std::uint8_t* a, const std::uint8_t* b, std::size_t stride, std::size_t row_bytes,
                  std::uint32_t rows) {
    for (std::uint32_t y = 0; y < rows; ++y)
        if (std::memcmp(a + y * stride, b + y * stride, row_bytes) != 0) return true;
    return false;
}

}  // namespace

std::vector<DirtyTile> changed_tiles(std::span<const std::uint8_t> current, std::span<const std::uint8_t> previous,
                                     std::uint32_t width, std::uint32_t height) {
    const TileGrid g = TileGrid::of(width, height);
    const std::size_t stride = std::size_t{width} * 4;
    std::vector<DirtyTile> tiles;
    for (std::uint64_t i = 0; i < g.count(); ++i) {
        const std::size_t offset = g.frame_offset(i);
        if (tile_changed(current.data() + offset, previous.data() + offset, stride, std::size_t{g.tile_width(i)} * 4,
                         g.tile_height(i)))
            tiles.push_back(DirtyTile{current, i, offset, stride, 0});
    }
    return tiles;
}

std::uint64_t tile_digest(const std::uint8_t* tile, std::size_t stride, std::size_t row_bytes, std::uint32_t rows) {
    constexpr std::uint64_t odd = 0x9E3779B97F4A7C15ull;
    std::uint64_t lane[4] = {1, 2, 3, 4};
    const std::size_t words = row_bytes / 8;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = tile + y * stride;
        std::size_t i = 0;
        for (; i + 4 <= words; i += 4)
            for (std::size_t k = 0; k < 4; ++k) {
                std::uint64_t w;
                std::memcpy(&w, row + 8 * (i + k), 8);
                lane[k] = (std::rotl(lane[k], 29) ^ w) * odd;
            }
        for (; i < words; ++i) {
            std::uint64_t w;
            std::memcpy(&w, row + 8 * i, 8);
            lane[i % 4] = (std::rotl(lane[i % 4], 29) ^ w) * odd;
        }
        if (row_bytes % 8) {
            std::uint32_t v;
            std::memcpy(&v, row + 8 * words, 4);
            lane[3] = (std::rotl(lane[3], 29) ^ v) * odd;
        }
    }
    return lane[0] ^ std::rotl(lane[1], 16) ^ std::rotl(lane[2], 32) ^ std::rotl(lane[3], 48);
}

std::vector<std::uint64_t> tile_digests(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height) {
    const TileGrid g = TileGrid::of(width, height);
    const std::size_t stride = std::size_t{width} * 4;
    std::vector<std::uint64_t> out(g.count());
    for (std::uint64_t i = 0; i < g.count(); ++i)
        out[i] = tile_digest(pixels.data() + g.frame_offset(i), stride, std::size_t{g.tile_width(i)} * 4,
                             g.tile_height(i));
    return out;
}

Result<std::vector<std::uint8_t>, vexo::VexoError> tile_delta(std::span<const std::uint8_t> current,
                                                        std::span<const std::uint8_t> previous,
                                                        std::uint32_t width, std::uint32_t height) {
    if (width < 1 || width > 8192 || height < 1 || height > 8192)
        return err(vexo::VexoError::protocol("dimensions d'image invalides"));
    const std::size_t frame_bytes = std::size_t{width} * height * 4;
    if (current.size() != frame_bytes || previous.size() != frame_bytes)
        return err(vexo::VexoError::protocol("pixels incohérents"));
    const TileGrid g = TileGrid::of(width, height);
    const std::size_t bitmap = g.bitmap_bytes();
    std::vector<std::uint8_t> out;
    out.reserve(bitmap + frame_bytes);
    out.resize(bitmap, 0);
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint64_t i = 0; i < g.count(); ++i) {
        const std::size_t offset = g.frame_offset(i);
        const std::size_t row_bytes = std::size_t{g.tile_width(i)} * 4;
        const std::uint32_t h = g.tile_height(i);
        if (!tile_changed(current.data() + offset, previous.data() + offset, stride, row_bytes, h)) continue;
        out[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = current.data() + offset + y * stride;
            out.insert(out.end(), row, row + row_bytes);
        }
    }
    return out;
}


Result<std::vector<DirtyTile>, vexo::VexoError> tile_delta_decode(std::span<const std::uint8_t> delta,
                                                            std::uint32_t width, std::uint32_t height) {
    const TileGrid g = TileGrid::of(width, height);
    const std::size_t bitmap = g.bitmap_bytes();
    if (delta.size() < bitmap) return err(vexo::VexoError::protocol("delta trop court"));
    std::vector<DirtyTile> tiles;
    std::uint64_t pos = bitmap;
    for (std::uint64_t i = 0; i < g.count(); ++i) {
        if (!(delta[i / 8] >> (i % 8) & 1)) continue;
        const std::uint64_t w = g.tile_width(i), h = g.tile_height(i);
        tiles.push_back(DirtyTile{delta, i, pos, 4 * w, 0});
        pos += 4 * w * h;
    }
    if (pos > delta.size()) return err(vexo::VexoError::protocol("delta tronqué"));
    return tiles;
}

}  // namespace zanur::codec

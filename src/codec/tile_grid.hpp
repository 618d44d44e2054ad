// The 64×64 tile grid shared by the tile codec, the frame codec and the video policy, and the
// records that hand changed tiles to the tile stream writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zanur::codec {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t tile_side = 64;

// Columns and rows of the grid over a W×H image; tile i is row-major.
struct TileGrid {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;

    static TileGrid of(std::uint32_t width, std::uint32_t height) {
        return {width, height, (std::uint64_t{width} + tile_side - 1) / tile_side,
                (std::uint64_t{height} + tile_side - 1) / tile_side};
    }
    std::uint64_t count() const { return columns * rows; }
    std::uint64_t bitmap_bytes() const { return (count() + 7) / 8; }
    std::uint64_t column_of(std::uint64_t index) const { return index % columns; }
    std::uint64_t row_of(std::uint64_t index) const { return index / columns; }
    // Edge tiles are narrower or shorter than 64.
    std::uint32_t tile_width(std::uint64_t index) const {
        const std::uint64_t x = column_of(index) * tile_side;
        return static_cast<std::uint32_t>(width - x < tile_side ? width - x : tile_side);
    }
    std::uint32_t tile_height(std::uint64_t index) const {
        const std::uint64_t y = row_of(index) * tile_side;
        return static_cast<std::uint32_t>(height - y < tile_side ? height - y : tile_side);
    }
    // Byte offset of the tile's top-left pixel in a packed RGBA frame of this size.
    std::uint64_t frame_offset(std::uint64_t index) const {
        return (row_of(index) * tile_side * width + column_of(index) * tile_side) * 4;
    }
};

// One changed tile handed to the codec; `pixels` is not owned (the frame, a frame delta or a
// packed buffer of the tile alone) and must outlive the record.
struct DirtyTile {
    std::span<const std::uint8_t> pixels;
    std::uint64_t index = 0;
    std::uint64_t offset = 0;   // byte offset of the tile's top-left pixel in `pixels`
    std::uint64_t stride = 0;   // bytes from one pixel row to the next
    std::uint8_t exact = 0;     // 1: code without loss (no atlas, no 16-bit, no rounded palette)
};

// What the tile stream writer needs beyond the tiles; the frame codec also reads the first three.
struct TileOptions {
    std::int64_t now = 0;            // µs
    std::int64_t refine_delay = 0;   // µs
    std::int64_t refine_budget = 0;  // bytes
    std::uint8_t jpeg_quality = 0;   // 0: no tile goes to the atlas
    std::uint8_t allow_16bit = 0;    // 0: no rounded palette, no rgb565
};

// One encoded tile message and what the writer learnt while writing it.
struct TileMessage {
    Bytes bytes;
    Bytes lossy;                 // one flag per input tile, in input order
    std::uint64_t atlas_count = 0;
};

}  // namespace zanur::codec

// The tile message writer: codes changed tiles as solid, palette, raw, rgb565 or atlas cells in
// one deflated tile stream, followed by the JPEG atlas of the lossy tiles.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "codec/tile_grid.hpp"

namespace zanur::codec {

// Record modes of the tile stream.
enum class TileMode : std::uint8_t { Solid = 0, Palette = 1, Raw = 2, Atlas = 3, Rgb565 = 4 };

// Masks for the palette scan: exact colours, or colours rounded to 5-6-5 bits (alpha kept).
inline constexpr std::uint32_t exact_mask = 0xFFFFFFFF;
inline constexpr std::uint32_t rounded_mask = 0xFFF8FCF8;

// Analysis scratch, allocated once per call and reused for every tile.
struct TileScratch {
    std::array<std::uint8_t, 4096> index_map;         // one palette index per pixel, row length w
    std::array<std::uint32_t, 16> palette;            // masked colours
    std::array<std::uint64_t, 16> first_offset;       // byte offset in the slice of each colour's first pixel
    std::uint32_t colours = 0;
};

// True when the tile has at most 16 distinct colours under `mask`; fills the palette and index map.
bool tile_palette_scan(TileScratch& scratch, const DirtyTile& tile, std::uint32_t w, std::uint32_t h,
                       std::uint32_t mask);

// Number of runs: w·h minus the pixels equal to their left neighbour or, failing that, to the
// pixel above.
std::uint64_t tile_run_count(TileScratch& scratch, const DirtyTile& tile, std::uint32_t w, std::uint32_t h);

// Size in bytes of a palette record (mode byte included) for n colours (2..16).
inline std::uint64_t palette_record_size(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    const std::uint32_t bits = n <= 2 ? 1 : n <= 4 ? 2 : 4;
    return std::uint64_t{h} * ((std::uint64_t{w} * bits + 7) / 8) + 4ull * n + 2;
}

// The input checks shared with the tile encoder; `previous` is the index of the tile before, if any.
Result<void, vexo::VexoError> check_tile(const DirtyTile& tile, const TileGrid& grid, const std::uint64_t* previous);

// The writer's working buffers (megabytes for a full screen), kept by a caller that writes
// messages often so that each message does not take fresh pages; they go with their owner.
struct TileWriteBuffers {
    Bytes stream;  // the tile stream before deflate, kept up to kept_stream_bytes
    Bytes atlas;   // the atlas of lossy tiles before JPEG
};
inline constexpr std::size_t kept_stream_bytes = std::size_t{1} << 20;

// Writes one tile message. Tiles must be in strictly ascending index order. Without `buffers`
// the call works in buffers of its own.
Result<TileMessage, vexo::VexoError> tile_stream_write(std::span<const DirtyTile> tiles, std::uint32_t width,
                                                 std::uint32_t height, const TileOptions& options,
                                                 std::uint32_t zlib_level, TileWriteBuffers* buffers = nullptr);

}  // namespace zanur::codec

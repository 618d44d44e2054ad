// Frame deltas: the changed tiles of a frame (a tile bitmap, then each changed tile's rows), and
// reading one back as tiles for the tile stream writer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "codec/tile_grid.hpp"

namespace zanur::codec {


// The delta from `previous` to `current`, two packed RGBA frames of width×height (1..8192 each).
Result<std::vector<std::uint8_t>, vexo::VexoError> tile_delta(std::span<const std::uint8_t> current,
                                                        std::span<const std::uint8_t> previous,
                                                        std::uint32_t width, std::uint32_t height);

// The tiles whose rows differ between two frames of the same size (checked by the caller), as
// tiles over `current`. Gives the same tiles as reading back tile_delta, without copying pixels.
std::vector<DirtyTile> changed_tiles(std::span<const std::uint8_t> current, std::span<const std::uint8_t> previous,
                                     std::uint32_t width, std::uint32_t height);

// A 64-bit digest of one tile: `rows` rows of `row_bytes` bytes, `stride` bytes apart. Four lanes of
// 8-byte words, each step a bijection of its lane, so that one changed word always changes its lane
// and so the digest.
std::uint64_t tile_digest(const std::uint8_t* tile, std::size_t stride, std::size_t row_bytes, std::uint32_t rows);

// A 64-bit digest of each tile of a packed RGBA frame (1..8192 each way), in tile order: what a
// later frame is compared with once the pixels themselves have been let go. Tiles that differ
// in one 8-byte word always differ in digest; more changes share a digest with odds of about
// 2^-64.
std::vector<std::uint64_t> tile_digests(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height);

// The delta's tiles in ascending order, pointing into `delta` (no pixels are copied: the delta
// must outlive them). A longer buffer than needed is accepted.
Result<std::vector<DirtyTile>, vexo::VexoError> tile_delta_decode(std::span<const std::uint8_t> delta,
                                                            std::uint32_t width, std::uint32_t height);

// The frame checks shared by the frame codec: sizes 1..8192 and a slice of exactly w·h·4 bytes.
Result<void, vexo::VexoError> check_frame(std::size_t pixel_bytes, std::uint32_t width, std::uint32_t height);

}  // namespace zanur::codec

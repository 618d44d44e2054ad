// The tile encoder: plans how each changed tile would be coded without loss, sets aside tiles too
// busy for lossless coding, and packs the others cheapest first into messages within byte budgets.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "codec/tile_grid.hpp"

namespace zanur::codec {

// The decision for one tile; fields in sort order.
struct TilePlan {
    std::uint64_t mode = 0;      // 1..16: palette of that many colours (1 = solid); 17: raw, left to deflate
    std::uint64_t index = 0;     // tile index in the grid
    std::uint64_t cost = 0;      // record size, or for raw tiles an estimate of their deflated size
    std::uint64_t position = 0;  // index in the caller's tile list

    friend auto operator<=>(const TilePlan&, const TilePlan&) = default;
};

inline constexpr std::uint64_t raw_plan_mode = 17;

struct TileBatchMessage {
    Bytes bytes;                        // one tile message
    std::vector<std::uint64_t> tiles;   // the tile indices coded in it, ascending
};

struct TileBatch {
    std::vector<TileBatchMessage> messages;
    std::vector<std::uint64_t> deferred;  // planned but over the budgets, ascending
    std::vector<std::uint64_t> lossy;     // too many runs for lossless coding, in input order
};

// The plans of the codable tiles, sorted (solid, then palettes by colour count, then raw, each
// in tile order), and the tiles left out as too busy, in input order.
struct TilePlanning {
    std::vector<TilePlan> plans;
    std::vector<std::uint64_t> lossy;
};
Result<TilePlanning, vexo::VexoError> plan_tiles(std::span<const DirtyTile> tiles, std::uint32_t width, std::uint32_t height);

// Tiles must be in strictly ascending index order. Every message is lossless (no atlas).
Result<TileBatch, vexo::VexoError> tile_encode(std::span<const DirtyTile> tiles, std::uint32_t width, std::uint32_t height,
                                         std::uint64_t total_budget, std::uint64_t message_cap,
                                         std::uint64_t max_messages);


// The host tile worker's entry: tile_encode without a limit on the number of messages.
inline Result<TileBatch, vexo::VexoError> encode_tiles(std::span<const DirtyTile> tiles, std::uint32_t width,
                                                 std::uint32_t height, std::uint64_t total_budget,
                                                 std::uint64_t message_cap) {
    return tile_encode(tiles, width, height, total_budget, message_cap, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace zanur::codec

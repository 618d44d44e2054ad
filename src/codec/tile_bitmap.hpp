// Tile bitmaps over the 64×64 grid: which tiles a list of rectangles touches, merging bitmaps and
// listing the tiles they hold.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::codec {

// A rectangle in pixels of the frame.
struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The bitmap of every tile that one of the rectangles touches; parts off the frame are cut off.
std::vector<std::uint8_t> rects_to_tile_bitmap(std::span<const Rect> rects, std::uint32_t width,
                                               std::uint32_t height);

// target[k] |= source[k] over the shorter length.
void or_bitmap(std::span<std::uint8_t> target, std::span<const std::uint8_t> source);

// Set bit positions in [first, end), ascending; positions past the bitmap are never read.
std::vector<std::uint64_t> tiles_in_bitmap(std::span<const std::uint8_t> bitmap, std::uint64_t first,
                                           std::uint64_t end);

// Bytes of refreshed tiles one round trip can carry: 32,768 to 65,536, 32,768 when either the
// RTT or the delivery rate is unknown or unusable.
std::uint64_t burst_budget(std::uint8_t rtt_known, std::int64_t rtt_us, std::uint8_t rate_known,
                           double rate_bytes_per_second);

// Deflate for callers that only see the tile codec; the same stream as codec::zlib_compress.
Result<std::vector<std::uint8_t>, vexo::VexoError> zlib_compress_fwd(std::span<const std::uint8_t> bytes,
                                                               std::uint32_t level);

}  // namespace zanur::codec

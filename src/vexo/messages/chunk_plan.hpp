// Cutting an outgoing payload into pieces of a fixed size, handed out in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace zanur::vexo::messages {

// Cuts a payload into pieces of `piece` bytes (the last one shorter), handed out in order.
struct ChunkPlan {
    std::span<const std::uint8_t> bytes;
    std::uint64_t piece = 1;
    std::uint64_t position = 0;

    std::uint64_t count() const { return (bytes.size() + piece - 1) / piece; }
    bool done() const { return position >= bytes.size(); }
    // The next piece, empty once every byte has been handed out.
    std::span<const std::uint8_t> next() {
        if (done()) return {};
        const std::uint64_t n = std::min<std::uint64_t>(piece, bytes.size() - position);
        auto out = bytes.subspan(position, n);
        position += n;
        return out;
    }
};

// A piece size of 0 is taken as 1.
ChunkPlan chunk_plan(std::span<const std::uint8_t> bytes, std::uint64_t piece);

}  // namespace zanur::vexo::messages

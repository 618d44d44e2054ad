#include "vexo/messages/chunk_plan.hpp"

namespace zanur::vexo::messages {

ChunkPlan chunk_plan(std::span<const std::uint8_t> bytes, std::uint64_t piece) {
    return ChunkPlan{bytes, piece == 0 ? 1 : piece, 0};
}

}  // namespace zanur::vexo::messages

#include "vexo/codec_helpers.hpp"

#include <algorithm>

namespace zanur::vexo {

namespace image_settings {

ImageSettings merge_override(std::uint8_t allow_16bit, std::uint8_t jpeg_quality, std::optional<bool> override_16bit,
                             std::uint8_t quality_cap) {
    if (!override_16bit) return {allow_16bit, jpeg_quality};
    return {static_cast<std::uint8_t>(allow_16bit | (*override_16bit ? 1 : 0)), std::min(quality_cap, jpeg_quality)};
}

std::pair<std::uint32_t, std::uint32_t> clamp_size(std::uint32_t a, std::uint32_t b,
                                                   std::optional<std::pair<std::uint32_t, std::uint32_t>> limit) {
    if (!limit) return {a, b};
    return {std::min(a, limit->first), std::min(b, limit->second)};
}

}  // namespace image_settings

namespace files {

ChunkPlan chunk_plan(std::span<const std::uint8_t> bytes, std::uint64_t piece) {
    return ChunkPlan{bytes, piece == 0 ? 1 : piece, 0};
}

}  // namespace files

namespace rate_governor {

std::vector<double> rung_loads(std::span<const std::pair<std::uint32_t, std::uint32_t>> rungs, std::uint32_t cap) {
    std::vector<double> out;
    out.reserve(rungs.size());
    for (const auto& [a, b] : rungs) {
        const double side = static_cast<double>(std::min(a, cap));
        out.push_back(static_cast<double>(b) * (side * side));
    }
    return out;
}

}  // namespace rate_governor
}  // namespace zanur::vexo

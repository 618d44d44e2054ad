#include "codec/image_settings.hpp"

#include <algorithm>

namespace zanur::codec {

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

}  // namespace zanur::codec

// The image settings a controller's override may change (16-bit mode, JPEG quality cap), and
// size limits applied component-wise.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace zanur::codec {

struct ImageSettings {
    std::uint8_t allow_16bit = 0;
    std::uint8_t jpeg_quality = 0;
    friend bool operator==(const ImageSettings&, const ImageSettings&) = default;
};

// A present override turns the 16-bit mode on when true and caps the quality; absent changes nothing.
ImageSettings merge_override(std::uint8_t allow_16bit, std::uint8_t jpeg_quality, std::optional<bool> override_16bit,
                             std::uint8_t quality_cap);

// (a, b) limited component-wise to `limit` when there is one.
std::pair<std::uint32_t, std::uint32_t> clamp_size(std::uint32_t a, std::uint32_t b,
                                                   std::optional<std::pair<std::uint32_t, std::uint32_t>> limit);

}  // namespace zanur::codec

// Baseline JPEG encoder for the atlas of lossy tiles: 4:2:0, standard tables scaled by a quality.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::codec {

// Encodes an RGBA picture (rows packed, alpha ignored) into a complete JFIF file. Width and
// height must be non-zero multiples of 16, at most 65,520; quality 0..255 is taken as 1..100.
Result<std::vector<std::uint8_t>, vexo::VexoError> jpeg_encode(std::span<const std::uint8_t> pixels,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::uint8_t quality);


// The quantisation table (natural order) that a quality gives for the luminance (0) or
// chrominance (1) component.
std::array<std::uint8_t, 64> scaled_table(int component, std::uint8_t quality);

// Encodes with the portable block path even where the vector path is available, so that the
// two can be checked against each other.
Result<std::vector<std::uint8_t>, vexo::VexoError> encode_portable(std::span<const std::uint8_t> pixels,
                                                             std::uint32_t width, std::uint32_t height,
                                                             std::uint8_t quality);

}  // namespace zanur::codec

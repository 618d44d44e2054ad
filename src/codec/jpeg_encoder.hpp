// Baseline JPEG encoder for the atlas of lossy tiles: 4:2:0, standard tables scaled by a quality.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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


// A picture handed to the encoder in bands of `rows` rows (a non-zero multiple of 16), so that
// it never exists whole: `fill`(first row, row count, band) writes rows [first, first + count) as
// packed RGBA into `band`. The band lives in `buffer` when given (kept by the caller).
struct JpegBands {
    std::uint32_t rows = 16;
    std::function<void(std::uint32_t first, std::uint32_t count, std::uint8_t* band)> fill;
    std::vector<std::uint8_t>* buffer = nullptr;
};

// The same file as jpeg_encode of the picture the bands make up.
Result<std::vector<std::uint8_t>, vexo::VexoError> jpeg_encode_bands(std::uint32_t width, std::uint32_t height,
                                                               std::uint8_t quality, const JpegBands& bands);

// The same file left in the calling thread's encoder buffer, without a copy of its own: valid
// until the thread encodes its next picture.
Result<std::span<const std::uint8_t>, vexo::VexoError> jpeg_encode_bands_in_place(std::uint32_t width,
                                                                            std::uint32_t height,
                                                                            std::uint8_t quality,
                                                                            const JpegBands& bands);

// The quantisation table (natural order) that a quality gives for the luminance (0) or
// chrominance (1) component.
std::array<std::uint8_t, 64> scaled_table(int component, std::uint8_t quality);

// Encodes with the portable block path even where the vector path is available, so that the
// two can be checked against each other.
Result<std::vector<std::uint8_t>, vexo::VexoError> encode_portable(std::span<const std::uint8_t> pixels,
                                                             std::uint32_t width, std::uint32_t height,
                                                             std::uint8_t quality);

}  // namespace zanur::codec

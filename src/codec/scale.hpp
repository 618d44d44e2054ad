// Area-average down-scaling of RGBA frames to a narrower width, keeping the aspect ratio.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::codec {

struct Downscaled {
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // target width × height × 4, rows packed
};

// The height a frame of width×height gets at `target_width`: round(height·tw/width), 1..8192.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width);

// Each output byte is the truncated mean of the same byte over the source pixels the output pixel
// covers (neighbouring outputs may share a source row or column). Sizes 1..8192; the slice must
// be exactly width·height·4 bytes.
Result<Downscaled, vexo::VexoError> downscale_rgba_area(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t target_width);

}  // namespace zanur::codec

// Halving of 4-byte pixels by 2×2 blocks, shared by the screen codec's down-scaling and the
// capture's resampler (they differ only in rounding and in the fourth byte).
#pragma once

#include <cstdint>

namespace zanur {

// One output row of `width` pixels from the two source rows `top` and `bottom` (2·width pixels
// each): every byte is (the sum of its four source bytes + bias) / 4, bias 0..3; then each output
// pixel, as a little-endian word, is ORed with `or_mask` (0xFF000000 makes it opaque).
void halve_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, std::uint32_t width,
                std::uint16_t bias, std::uint32_t or_mask);

}  // namespace zanur

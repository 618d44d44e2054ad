// Shrinking 4-byte pixels by 3:2 in each direction, shared by the screen codec's down-scaling and
// the capture's resampler. They split three source pixels into two outputs differently:
// the codec's blocks overlap (outputs cover pixels 0–1 and 1–2), the resampler's do not
// (outputs cover pixel 0 alone and pixels 1–2).
#pragma once

#include <cstdint>

namespace zanur {

enum class ThirdsLayout {
    overlapping,  // output 2j: pixels 3j, 3j+1; output 2j+1: pixels 3j+1, 3j+2
    split,        // output 2j: pixel 3j;        output 2j+1: pixels 3j+1, 3j+2
};

// One output row of `width` pixels from the two source rows `top` and `bottom`, which hold at
// least the `source_width` pixels the layout's blocks reach. With the split layout an output that
// covers one source column counts it twice, so every output byte is
// (the four counted source bytes + bias) / 4, bias 0..3; then each output pixel, as a
// little-endian word, is ORed with `or_mask` (0xFF000000 makes it opaque).
void two_thirds_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, std::uint32_t width,
                     std::uint32_t source_width, ThirdsLayout layout, std::uint16_t bias, std::uint32_t or_mask);

}  // namespace zanur

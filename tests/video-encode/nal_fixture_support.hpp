// Hand-made bitstream pieces of the video tests: a most-significant-first bit writer and an
// HEVC SPS NAL unit with a chosen chroma format.
#pragma once

#include <cstdint>
#include <vector>

namespace zanur::video_encode::testing {

// Writes bits most significant first.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    std::size_t bits = 0;
    BitWriter& put(std::uint32_t value, unsigned n);
    BitWriter& ue(std::uint32_t v);  // unsigned Exp-Golomb
};

// An HEVC SPS NAL unit (two-byte header included) with the given sub-layers and chroma format,
// escaped like a real one.
std::vector<std::uint8_t> hevc_sps(unsigned sub_layers, unsigned chroma, bool sub_profile);

}  // namespace zanur::video_encode::testing

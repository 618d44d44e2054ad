// Reads bits most significant first from a byte view, and unsigned Exp-Golomb values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zanur::video_encode::bitstream {

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes, std::size_t bit_pos = 0) : bytes_(bytes), pos_(bit_pos) {}

    // n in 1..=32; none when the data runs out.
    std::optional<std::uint32_t> read_bits(unsigned n);
    std::optional<std::uint32_t> read_ue();
    bool skip_bits(std::size_t n);
    std::size_t position() const { return pos_; }
    std::size_t bits_left() const { return bytes_.size() * 8 > pos_ ? bytes_.size() * 8 - pos_ : 0; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
};

}  // namespace zanur::video_encode::bitstream

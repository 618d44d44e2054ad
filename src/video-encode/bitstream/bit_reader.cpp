#include "video-encode/bitstream/bit_reader.hpp"

namespace zanur::video_encode::bitstream {

std::optional<std::uint32_t> BitReader::read_bits(unsigned n) {
    if (n < 1 || n > 32 || bits_left() < n) return std::nullopt;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_)
        value = (value << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    return value;
}

bool BitReader::skip_bits(std::size_t n) {
    if (bits_left() < n) return false;
    pos_ += n;
    return true;
}

std::optional<std::uint32_t> BitReader::read_ue() {
    unsigned zeros = 0;
    for (;;) {
        auto bit = read_bits(1);
        if (!bit) return std::nullopt;
        if (*bit) break;
        if (++zeros >= 32) return std::nullopt;
    }
    if (zeros == 0) return 0u;
    auto rest = read_bits(zeros);
    if (!rest) return std::nullopt;
    return ((1u << zeros) - 1u) + *rest;
}

}  // namespace zanur::video_encode::bitstream

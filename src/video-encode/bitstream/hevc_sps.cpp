#include <vector>

#include "video-encode/bitstream/bit_reader.hpp"
#include "video-encode/bitstream/bitstream.hpp"

namespace zanur::video_encode::bitstream {

std::optional<std::uint32_t> hevc_sps_chroma_format(Bytes nal) {
    if (nal.size() < 3 || (nal[0] & 0x7E) != 0x42) return std::nullopt;
    // Emulation prevention: a 03 after two or more zero bytes is not payload.
    std::vector<std::uint8_t> rbsp;
    rbsp.reserve(nal.size());
    unsigned zeros = 0;
    for (std::size_t i = 2; i < nal.size(); ++i) {
        const std::uint8_t b = nal[i];
        if (b == 3 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        rbsp.push_back(b);
    }
    if (rbsp.size() * 8 <= 103) return std::nullopt;
    const unsigned sub_layers = (rbsp[0] >> 1) & 7;
    BitReader r(rbsp, 104);  // past the general profile, tier and level
    if (sub_layers > 0) {
        std::vector<std::pair<bool, bool>> present;
        for (unsigned i = 0; i < sub_layers; ++i) {
            const auto profile = r.read_bits(1);
            const auto level = r.read_bits(1);
            if (!profile || !level) return std::nullopt;
            present.emplace_back(*profile != 0, *level != 0);
        }
        if (!r.skip_bits(2 * (8 - sub_layers))) return std::nullopt;
        for (auto [profile, level] : present) {
            if (profile && !r.skip_bits(88)) return std::nullopt;
            if (level && !r.skip_bits(8)) return std::nullopt;
        }
    }
    if (!r.read_ue()) return std::nullopt;
    return r.read_ue();
}

}  // namespace zanur::video_encode::bitstream

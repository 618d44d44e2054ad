#include "video-encode/nal_fixture_support.hpp"

namespace zanur::video_encode::testing {

BitWriter& BitWriter::put(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
        if (bits % 8 == 0) bytes.push_back(0);
        if ((value >> i) & 1) bytes.back() |= std::uint8_t(0x80 >> (bits % 8));
        ++bits;
    }
    return *this;
}

BitWriter& BitWriter::ue(std::uint32_t v) {
    const std::uint32_t x = v + 1;
    const unsigned n = 32 - __builtin_clz(x);
    put(0, n - 1);
    return put(x, n);
}

std::vector<std::uint8_t> hevc_sps(unsigned sub_layers, unsigned chroma, bool sub_profile) {
    BitWriter w;
    w.put(0, 4).put(sub_layers, 3).put(1, 1);  // vps id, max_sub_layers_minus1, nesting flag
    w.put(0, 32).put(0, 32).put(0, 32);       // profile, tier and level: 96 bits of zeros
    for (unsigned i = 0; i < sub_layers; ++i) w.put(sub_profile, 1).put(1, 1);
    if (sub_layers > 0) w.put(0, 2 * (8 - sub_layers));
    for (unsigned i = 0; i < sub_layers; ++i) {
        if (sub_profile) w.put(0, 32).put(0, 32).put(0, 24);
        w.put(0, 8);
    }
    w.ue(0).ue(chroma).put(1, 1).put(0, 7);
    std::vector<std::uint8_t> nal = {0x42, 0x01};
    unsigned zeros = 0;
    for (std::uint8_t b : w.bytes) {
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

}  // namespace zanur::video_encode::testing

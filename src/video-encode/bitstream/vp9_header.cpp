#include "video-encode/bitstream/bit_reader.hpp"
#include "video-encode/bitstream/bitstream.hpp"

namespace zanur::video_encode::bitstream {

Result<Vp9Header, CheckError> parse_vp9_header(Bytes data) {
    constexpr CheckError truncated{"en-tête VP9 tronqué"};
    BitReader r(data);
    Vp9Header h;
    const auto marker = r.read_bits(2);
    if (!marker) return err(truncated);
    if (*marker != 2) return err(CheckError{"marqueur d'image VP9 invalide"});
    const auto low = r.read_bits(1);
    const auto high = r.read_bits(1);
    if (!low || !high) return err(truncated);
    h.profile = std::uint8_t(*low + 2 * *high);
    if (h.profile == 3) {
        const auto reserved = r.read_bits(1);
        if (!reserved) return err(truncated);
        if (*reserved != 0) return err(CheckError{"bit réservé VP9 non nul"});
    }
    const auto show_existing = r.read_bits(1);
    if (!show_existing) return err(truncated);
    if (*show_existing) {
        if (!r.read_bits(3)) return err(truncated);
        h.show_existing_frame = true;
        h.show_frame = true;
        return h;
    }
    const auto frame_type = r.read_bits(1);
    const auto show_frame = r.read_bits(1);
    const auto error_resilient = r.read_bits(1);
    if (!frame_type || !show_frame || !error_resilient) return err(truncated);
    h.is_keyframe = *frame_type == 0;
    h.show_frame = *show_frame == 1;
    if (!h.is_keyframe) return h;

    const auto sync = r.read_bits(24);
    if (!sync) return err(truncated);
    if (*sync != 0x498342) return err(CheckError{"code de synchronisation VP9 invalide"});
    if (h.profile >= 2 && !r.skip_bits(1)) return err(truncated);
    Vp9Header::Colour c;
    const auto space = r.read_bits(3);
    if (!space) return err(truncated);
    c.color_space = std::uint8_t(*space);
    const bool odd_profile = h.profile == 1 || h.profile == 3;
    if (c.color_space == 7) {
        if (!odd_profile) return err(CheckError{"RGB interdit en profil 0 ou 2"});
        c.color_range = 1;
        if (!r.skip_bits(1)) return err(truncated);
    } else {
        const auto range = r.read_bits(1);
        if (!range) return err(truncated);
        c.color_range = std::uint8_t(*range);
        if (odd_profile) {
            const auto sx = r.read_bits(1);
            const auto sy = r.read_bits(1);
            if (!sx || !sy || !r.skip_bits(1)) return err(truncated);
            c.subsampling_x = std::uint8_t(*sx);
            c.subsampling_y = std::uint8_t(*sy);
        } else {
            c.subsampling_x = c.subsampling_y = 1;
        }
    }
    const auto w = r.read_bits(16);
    const auto hh = r.read_bits(16);
    if (!w || !hh) return err(truncated);
    c.width = *w + 1;
    c.height = *hh + 1;
    h.colour = c;
    return h;
}

}  // namespace zanur::video_encode::bitstream

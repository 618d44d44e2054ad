#include <algorithm>

#include "video-encode/bitstream/bitstream.hpp"

namespace zanur::video_encode::bitstream {

namespace {

// NAL types of the non-empty units, in order.
std::vector<std::uint8_t> nal_types(Bytes data, bool hevc) {
    std::vector<std::uint8_t> types;
    for (const NalView& nal : split_annexb(data)) {
        if (nal.length == 0) continue;
        const std::uint8_t first = data[nal.start];
        types.push_back(hevc ? std::uint8_t((first >> 1) & 0x3F) : std::uint8_t(first & 0x1F));
    }
    return types;
}

bool has(const std::vector<std::uint8_t>& types, std::uint8_t t) {
    return std::find(types.begin(), types.end(), t) != types.end();
}

bool starts_with_four_byte_code(Bytes data) {
    return data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

Result<void, CheckError> fail(std::string_view text) { return err(CheckError{text}); }

Result<void, CheckError> check_h264(Bytes data, bool keyframe) {
    if (!starts_with_four_byte_code(data)) return fail("AU sans code de départ Annex B");
    const auto types = nal_types(data, false);
    if (keyframe && !(has(types, 7) && has(types, 8) && has(types, 5)))
        return fail("IDR H.264 sans SPS, PPS ou tranche IDR");
    if (!keyframe && has(types, 5)) return fail("tranche IDR H.264 hors image clé");
    if (!has(types, 1) && !has(types, 5)) return fail("AU H.264 sans tranche");
    return {};
}

Result<void, CheckError> check_hevc(Bytes data, bool keyframe) {
    if (!starts_with_four_byte_code(data)) return fail("AU sans code de départ Annex B");
    const auto types = nal_types(data, true);
    const bool irap = std::any_of(types.begin(), types.end(), [](auto t) { return t >= 16 && t <= 21; });
    if (!keyframe && irap) return fail("tranche IRAP HEVC hors image clé");
    if (keyframe && !(has(types, 32) && has(types, 33) && has(types, 34) && irap))
        return fail("IDR HEVC sans VPS, SPS, PPS ou tranche IRAP");
    if (std::none_of(types.begin(), types.end(), [](auto t) { return t < 22; })) return fail("AU HEVC sans tranche");
    return {};
}

Result<void, CheckError> check_vp9(CodecId codec, Bytes data, bool keyframe) {
    auto header = parse_vp9_header(data);
    if (!header) return err(header.error());
    const Vp9Header& h = *header;
    if (h.show_existing_frame || !h.show_frame) return fail("image VP9 non affichée ou répétée");
    if (h.is_keyframe != keyframe) return fail("drapeau clé différent du frame_type VP9");
    const bool full_chroma = codec == CodecId::vp9_444;
    if (h.profile != (full_chroma ? 1 : 0)) return fail("profil VP9 différent de celui du codec");
    if (h.is_keyframe) {
        const std::uint8_t sub = full_chroma ? 0 : 1;
        if (!h.colour || h.colour->subsampling_x != sub || h.colour->subsampling_y != sub)
            return fail("sous-échantillonnage VP9 différent de celui du codec");
        if (h.colour->color_space != 2 || h.colour->color_range != 0)
            return fail("couleur VP9 hors BT.709 en plage limitée");
    }
    return {};
}

}  // namespace

Result<void, CheckError> check_access_unit(CodecId codec, Bytes data, bool keyframe) {
    switch (codec) {
        case CodecId::h264_420: return check_h264(data, keyframe);
        case CodecId::hevc_444: return check_hevc(data, keyframe);
        case CodecId::vp9_420:
        case CodecId::vp9_444: return check_vp9(codec, data, keyframe);
    }
    return {};
}

bool is_discardable(CodecId codec, Bytes data) {
    if (codec == CodecId::vp9_420 || codec == CodecId::vp9_444) return false;
    bool found = false;
    for (const NalView& nal : split_annexb(data)) {
        if (codec == CodecId::h264_420) {
            if (nal.length == 0) continue;
            const std::uint8_t first = data[nal.start];
            const unsigned type = first & 0x1F, ref_idc = (first >> 5) & 3;
            if ((type == 1 && ref_idc != 0) || type == 5 || type == 20) return false;
            if (type == 1) found = true;
        } else {
            if (nal.length <= 1) continue;
            const unsigned type = (data[nal.start] >> 1) & 0x3F;
            if (type >= 32) continue;
            if (type > 14 || type % 2 == 1 || (data[nal.start + 1] & 6) == 0) return false;
            found = true;
        }
    }
    return found;
}

std::optional<std::vector<std::uint8_t>> strip_prefix_nals(Bytes data) {
    const auto units = split_annexb(data);
    const auto is_prefix = [&](const NalView& n) { return n.length > 0 && (data[n.start] & 0x1F) == 14; };
    if (std::none_of(units.begin(), units.end(), is_prefix)) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    for (const NalView& nal : units) {
        if (nal.length == 0 || is_prefix(nal)) continue;
        out.insert(out.end(), {0, 0, 0, 1});
        const Bytes unit = nal.in(data);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

}  // namespace zanur::video_encode::bitstream

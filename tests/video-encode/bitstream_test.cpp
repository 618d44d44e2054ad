#include <gtest/gtest.h>

#include "video-encode/bitstream/bit_reader.hpp"
#include "video-encode/bitstream/bitstream.hpp"
#include "video-encode/nal_fixture_support.hpp"

namespace zanur::video_encode::bitstream {
namespace {

using V = std::vector<std::uint8_t>;
using testing::BitWriter;
using testing::hevc_sps;

std::string check_text(CodecId codec, const V& au, bool key) {
    auto r = check_access_unit(codec, au, key);
    return r.ok() ? "ok" : std::string(r.error().text);
}

V cat(std::initializer_list<V> parts) {
    V out;
    for (const V& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const V sc4 = {0, 0, 0, 1}, sc3 = {0, 0, 1};

TEST(Bitstream, SplitsAnnexBAndDropsZerosBetweenUnits) {
    const V data = {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41, 0xBB, 0, 0};
    const auto units = split_annexb(data);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(V(units[0].in(data).begin(), units[0].in(data).end()), (V{0x65, 0xAA}));
    // The last unit runs to the end, trailing zeros included.
    EXPECT_EQ(V(units[1].in(data).begin(), units[1].in(data).end()), (V{0x41, 0xBB, 0, 0}));
    const V leading = {9, 9, 0, 0, 1, 0, 0, 1, 0x67};
    const auto u2 = split_annexb(leading);
    ASSERT_EQ(u2.size(), 2u);
    EXPECT_EQ(u2[0].length, 0u);  // empty unit between two start codes
    EXPECT_TRUE(split_annexb(V{1, 2, 3}).empty());
}

TEST(Bitstream, H264Rules) {
    const V idr = cat({sc4, {0x67, 1}, sc4, {0x68, 2}, sc3, {0x65, 3}});
    EXPECT_EQ(check_text(CodecId::h264_420, idr, true), "ok");
    EXPECT_EQ(check_text(CodecId::h264_420, idr, false), "tranche IDR H.264 hors image clé");
    EXPECT_EQ(check_text(CodecId::h264_420, cat({sc3, {0x41, 1}}), false), "AU sans code de départ Annex B");
    EXPECT_EQ(check_text(CodecId::h264_420, V{0, 0, 0}, false), "AU sans code de départ Annex B");
    const V params = cat({sc4, {0x67, 1}, sc4, {0x68, 2}});
    EXPECT_EQ(check_text(CodecId::h264_420, params, false), "AU H.264 sans tranche");
    EXPECT_EQ(check_text(CodecId::h264_420, params, true), "IDR H.264 sans SPS, PPS ou tranche IDR");
    EXPECT_EQ(check_text(CodecId::h264_420, cat({sc4, {0x41, 1}}), false), "ok");
    EXPECT_EQ(check_text(CodecId::h264_420, cat({sc4, {0x41, 1}}), true), "IDR H.264 sans SPS, PPS ou tranche IDR");
}

V hevc_nal(unsigned type, std::uint8_t tid_plus1 = 1) { return {std::uint8_t(type << 1), tid_plus1, 0xAF}; }

TEST(Bitstream, HevcRules) {
    const V cra = cat({sc4, hevc_nal(32), sc4, hevc_nal(33), sc4, hevc_nal(34), sc4, hevc_nal(21)});
    EXPECT_EQ(check_text(CodecId::hevc_444, cra, true), "ok");
    EXPECT_EQ(check_text(CodecId::hevc_444, cra, false), "tranche IRAP HEVC hors image clé");
    const V no_vps = cat({sc4, hevc_nal(33), sc4, hevc_nal(34), sc4, hevc_nal(19)});
    EXPECT_EQ(check_text(CodecId::hevc_444, no_vps, true), "IDR HEVC sans VPS, SPS, PPS ou tranche IRAP");
    EXPECT_EQ(check_text(CodecId::hevc_444, cat({sc4, hevc_nal(35)}), false), "AU HEVC sans tranche");
    EXPECT_EQ(check_text(CodecId::hevc_444, cat({sc4, hevc_nal(1)}), false), "ok");
}

// A VP9 uncompressed header: marker, profile, flags, and for key frames sync code and colour.
V vp9_frame(unsigned profile, bool key, bool show, unsigned space, unsigned range, unsigned sx, unsigned sy) {
    BitWriter w;
    w.put(2, 2).put(profile & 1, 1).put(profile >> 1, 1);
    if (profile == 3) w.put(0, 1);
    w.put(0, 1).put(key ? 0 : 1, 1).put(show, 1).put(0, 1);
    if (key) {
        w.put(0x498342, 24);
        if (profile >= 2) w.put(0, 1);
        w.put(space, 3);
        if (space != 7) {
            w.put(range, 1);
            if (profile == 1 || profile == 3) w.put(sx, 1).put(sy, 1).put(0, 1);
        } else {
            w.put(0, 1);
        }
        w.put(1919, 16).put(1079, 16);
    }
    w.put(0, 8);
    return w.bytes;
}

TEST(Bitstream, Vp9Rules) {
    EXPECT_EQ(check_text(CodecId::vp9_420, vp9_frame(0, true, true, 2, 0, 1, 1), true), "ok");
    EXPECT_EQ(check_text(CodecId::vp9_444, vp9_frame(1, true, true, 2, 0, 0, 0), true), "ok");
    EXPECT_EQ(check_text(CodecId::vp9_444, vp9_frame(1, true, true, 2, 0, 1, 1), true),
              "sous-échantillonnage VP9 différent de celui du codec");
    EXPECT_EQ(check_text(CodecId::vp9_420, vp9_frame(0, true, true, 1, 0, 1, 1), true),
              "couleur VP9 hors BT.709 en plage limitée");
    EXPECT_EQ(check_text(CodecId::vp9_420, vp9_frame(0, true, true, 2, 1, 1, 1), true),
              "couleur VP9 hors BT.709 en plage limitée");
    // A hidden frame fails before its profile is compared.
    EXPECT_EQ(check_text(CodecId::vp9_444, vp9_frame(0, false, false, 0, 0, 0, 0), false),
              "image VP9 non affichée ou répétée");
    EXPECT_EQ(check_text(CodecId::vp9_420, vp9_frame(0, false, true, 0, 0, 0, 0), true),
              "drapeau clé différent du frame_type VP9");
    EXPECT_EQ(check_text(CodecId::vp9_420, vp9_frame(1, false, true, 0, 0, 0, 0), false),
              "profil VP9 différent de celui du codec");
    EXPECT_EQ(check_text(CodecId::vp9_420, V{}, false), "en-tête VP9 tronqué");
    EXPECT_EQ(check_text(CodecId::vp9_420, V{0x40}, false), "marqueur d'image VP9 invalide");
    EXPECT_EQ(check_text(CodecId::vp9_420, vp9_frame(0, true, true, 7, 0, 0, 0), true), "RGB interdit en profil 0 ou 2");
    V bad_sync = vp9_frame(0, true, true, 2, 0, 1, 1);
    bad_sync[1] ^= 0x01;
    EXPECT_EQ(check_text(CodecId::vp9_420, bad_sync, true), "code de synchronisation VP9 invalide");
    V cut = vp9_frame(0, true, true, 2, 0, 1, 1);
    cut.resize(6);  // the size fields are missing
    EXPECT_EQ(check_text(CodecId::vp9_420, cut, true), "en-tête VP9 tronqué");
    EXPECT_EQ(check_text(CodecId::vp9_420, V{0xB8}, false), "bit réservé VP9 non nul");  // profile 3, reserved 1

    const auto rgb = parse_vp9_header(vp9_frame(1, true, true, 7, 0, 0, 0));
    ASSERT_TRUE(rgb.ok());
    EXPECT_EQ(rgb->colour->color_range, 1);
    EXPECT_EQ(rgb->colour->width, 1920u);
    const auto repeat = parse_vp9_header(V{0x88, 0x00});  // show_existing_frame
    ASSERT_TRUE(repeat.ok());
    EXPECT_TRUE(repeat->show_existing_frame && repeat->show_frame && !repeat->colour);
}

TEST(Bitstream, HevcSpsChromaFormat) {
    EXPECT_EQ(hevc_sps_chroma_format(hevc_sps(0, 3, false)), 3u);
    EXPECT_EQ(hevc_sps_chroma_format(hevc_sps(0, 1, false)), 1u);
    EXPECT_EQ(hevc_sps_chroma_format(hevc_sps(2, 3, true)), 3u);
    EXPECT_EQ(hevc_sps_chroma_format(hevc_sps(3, 1, false)), 1u);
    V pps = hevc_sps(0, 3, false);
    pps[0] = 0x44;
    EXPECT_EQ(hevc_sps_chroma_format(pps), std::nullopt);
    V short_sps = hevc_sps(0, 3, false);
    short_sps.resize(14);
    EXPECT_EQ(hevc_sps_chroma_format(short_sps), std::nullopt);
}

TEST(Bitstream, ExpGolombAndBits) {
    BitWriter w;
    w.ue(0).ue(1).ue(2).ue(254).put(0xABCDE, 20);
    BitReader r(w.bytes);
    EXPECT_EQ(r.read_ue(), 0u);
    EXPECT_EQ(r.read_ue(), 1u);
    EXPECT_EQ(r.read_ue(), 2u);
    EXPECT_EQ(r.read_ue(), 254u);
    EXPECT_EQ(r.read_bits(20), 0xABCDEu);
    const V zeros(5, 0);
    BitReader z(zeros);
    EXPECT_EQ(z.read_ue(), std::nullopt);  // 32 zeros or more
    const V ones = {0xFF};
    BitReader e(ones);
    EXPECT_EQ(e.read_bits(9), std::nullopt);
    EXPECT_EQ(e.read_bits(8), 0xFFu);
}

TEST(Bitstream, DiscardableAndPrefixStripping) {
    const V nonref = cat({sc4, {0x0E, 0x80}, sc4, {0x01, 0x11}});  // prefix + slice with nal_ref_idc 0
    EXPECT_TRUE(is_discardable(CodecId::h264_420, nonref));
    EXPECT_FALSE(is_discardable(CodecId::h264_420, cat({sc4, {0x21, 0x11}})));  // reference slice
    EXPECT_FALSE(is_discardable(CodecId::h264_420, cat({sc4, {0x01, 0x11}, sc4, {0x65, 1}})));
    EXPECT_FALSE(is_discardable(CodecId::h264_420, cat({sc4, {0x06, 1}})));  // no slice at all
    const auto stripped = strip_prefix_nals(cat({sc3, {0x0E, 0x80}, sc3, {0x01, 0x11}, {0, 0}, sc3}));
    ASSERT_TRUE(stripped.has_value());
    EXPECT_EQ(*stripped, cat({sc4, {0x01, 0x11}}));
    EXPECT_EQ(strip_prefix_nals(cat({sc4, {0x01, 0x11}})), std::nullopt);

    EXPECT_TRUE(is_discardable(CodecId::hevc_444, cat({sc4, hevc_nal(0, 2)})));   // TRAIL_N, layer 1
    EXPECT_FALSE(is_discardable(CodecId::hevc_444, cat({sc4, hevc_nal(0, 1)})));  // layer 0
    EXPECT_FALSE(is_discardable(CodecId::hevc_444, cat({sc4, hevc_nal(1, 2)})));  // TRAIL_R
    EXPECT_FALSE(is_discardable(CodecId::hevc_444, cat({sc4, hevc_nal(19, 2)})));
    EXPECT_TRUE(is_discardable(CodecId::hevc_444, cat({sc4, hevc_nal(35), sc4, hevc_nal(2, 3)})));
    EXPECT_FALSE(is_discardable(CodecId::vp9_420, nonref));
}

}  // namespace
}  // namespace zanur::video_encode::bitstream

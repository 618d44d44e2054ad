#include <gtest/gtest.h>

#include "video-encode/encoder_rules.hpp"

namespace zanur::video_encode {
namespace {

struct ConfigCase {
    std::uint32_t width, height, fps;
    std::uint8_t layers;
    CodecId codec;
    bool chroma_444;
    const char* expected;  // display text, or nullptr when accepted
};

TEST(EncoderConfig, RulesApplyInOrder) {
    const ConfigCase cases[] = {
        {3840, 4096, 30, 1, CodecId::h264_420, false, nullptr},
        {3842, 2160, 30, 1, CodecId::h264_420, false, "réglages invalides : dimensions au-delà de 3840 × 4096"},
        {4096, 2160, 30, 1, CodecId::h264_420, false, "réglages invalides : dimensions au-delà de 3840 × 4096"},
        {1920, 4098, 30, 1, CodecId::h264_420, false, "réglages invalides : dimensions au-delà de 3840 × 4096"},
        {1920, 1081, 30, 1, CodecId::h264_420, false, "réglages invalides : dimensions impaires"},
        {0, 1081, 30, 1, CodecId::h264_420, false, "réglages invalides : dimensions nulles"},
        {3843, 2160, 30, 1, CodecId::h264_420, false, "réglages invalides : dimensions impaires"},
        {1920, 1080, 0, 1, CodecId::h264_420, false, "réglages invalides : cadence hors de 1..=240"},
        {1920, 1080, 241, 1, CodecId::h264_420, false, "réglages invalides : cadence hors de 1..=240"},
        {1920, 1080, 1, 1, CodecId::h264_420, false, nullptr},
        {1920, 1080, 240, 2, CodecId::h264_420, false, nullptr},
        {1920, 1080, 30, 0, CodecId::h264_420, false, "réglages invalides : couches temporelles hors de 1..=2"},
        {1920, 1080, 30, 3, CodecId::h264_420, false, "réglages invalides : couches temporelles hors de 1..=2"},
        {1920, 1080, 30, 1, CodecId::h264_420, true, "non pris en charge : H.264 4:4:4 non pris en charge"},
        {1920, 1080, 30, 1, CodecId::hevc_444, false, nullptr},
        {1920, 1080, 30, 1, CodecId::vp9_444, true, nullptr},
        {1920, 1080, 30, 1, CodecId::vp9_420, false, nullptr},
        {1920, 1080, 30, 1, CodecId::vp9_420, true, "réglages invalides : chroma différent de celui du codec VP9"},
        {1920, 1080, 30, 1, CodecId::vp9_444, false, "réglages invalides : chroma différent de celui du codec VP9"},
        {1920, 1080, 0, 0, CodecId::vp9_444, false, "réglages invalides : cadence hors de 1..=240"},
    };
    for (const ConfigCase& c : cases) {
        EncoderConfig config;
        config.width = c.width;
        config.height = c.height;
        config.fps = c.fps;
        config.temporal_layers = c.layers;
        config.codec = c.codec;
        config.chroma_444 = c.chroma_444;
        config.bitrate = 5'000'000;
        const auto r = check_config(config);
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " fps " << c.fps);
        if (c.expected == nullptr) {
            EXPECT_TRUE(r.ok()) << display_text(r.error());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(display_text(r.error()), c.expected);
        }
    }
}

TEST(EncoderConfig, CodecIdsParseExactly) {
    for (auto codec : {CodecId::h264_420, CodecId::hevc_444, CodecId::vp9_420, CodecId::vp9_444})
        EXPECT_EQ(parse_codec_id(id_string(codec)), codec);
    for (const char* text : {"h264-42", "h264-4200", "H264-420", "hevc-444 ", "", "vp9", "VP9-444"})
        EXPECT_EQ(parse_codec_id(text), std::nullopt) << text;
}

TEST(EncoderRules, TimestampsStrictlyIncrease) {
    TimestampSequence seq;
    EXPECT_EQ(*seq.next(1000), 1000);
    EXPECT_EQ(*seq.next(1000), 1001);
    EXPECT_EQ(*seq.next(500), 1002);
    EXPECT_EQ(*seq.next(5000), 5000);
    const auto negative = seq.next(-1);
    ASSERT_FALSE(negative.ok());
    EXPECT_EQ(display_text(negative.error()), "image invalide : horodatage");
    EXPECT_EQ(seq.last(), 5000);
    TimestampSequence first;
    EXPECT_EQ(*first.next(0), 0);
}

TEST(EncoderRules, BitrateFloorAndSignedLimit) {
    EXPECT_EQ(*native_bitrate(50'000), 100'000);
    EXPECT_EQ(*native_bitrate(0), 100'000);
    EXPECT_EQ(*native_bitrate(2'000'000), 2'000'000);
    EXPECT_EQ(*native_bitrate(0x7FFF'FFFF), 0x7FFF'FFFF);
    const auto big = native_bitrate(0x8000'0000u);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(display_text(big.error()), "réglages invalides : débit");
}

TEST(EncoderRules, FrameChecksStrideAndLength) {
    std::vector<std::uint8_t> buf(100 * 4 * 2);
    CpuFrame f{buf, 400, 100, 2, false};
    EXPECT_TRUE(check_cpu_frame(f).ok());
    f.stride = 399;
    EXPECT_EQ(display_text(check_cpu_frame(f).error()), "image invalide : pas de ligne trop court");
    // A wider stride needs stride × (height − 1) + width × 4 bytes, not stride × height.
    std::vector<std::uint8_t> wide(512 + 400);
    f = CpuFrame{wide, 512, 100, 2, false};
    EXPECT_TRUE(check_cpu_frame(f).ok());
    f.pixels = std::span(wide).first(wide.size() - 1);
    EXPECT_EQ(display_text(check_cpu_frame(f).error()), "image invalide : tampon trop court");
    f.height = 0;
    EXPECT_EQ(display_text(check_cpu_frame(f).error()), "image invalide : dimensions nulles");
}

TEST(EncodeError, DisplayTexts) {
    EXPECT_EQ(display_text(EncodeError::status("ProcessInput", -1072875852)), "ProcessInput : OSStatus -1072875852");
    EXPECT_EQ(display_text(EncodeError{EncodeError::Kind::chroma_420_instead_444, ""}),
              "HEVC sorti en 4:2:0 au lieu de 4:4:4");
    EXPECT_EQ(display_text(EncodeError::encoder("Media Foundation : encodeur muet")),
              "encodeur : Media Foundation : encodeur muet");
}

}  // namespace
}  // namespace zanur::video_encode

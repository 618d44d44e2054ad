#include "vexo/messages/binary_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zanur::vexo::messages {
namespace {

TEST(AuthReply, ProofOnlyWhenAccepted) {
    std::array<std::uint8_t, 32> proof;
    proof.fill(0xAA);
    EXPECT_EQ(encode_auth_reply(false, 2, &proof), (Bytes{0, 2}));
    EXPECT_EQ(encode_auth_reply(true, 0, nullptr), (Bytes{1, 0}));
    const Bytes full = encode_auth_reply(true, 0, &proof);
    ASSERT_EQ(full.size(), 34u);
    EXPECT_EQ(full[2], 0xAA);
    EXPECT_EQ(full[33], 0xAA);
}

TEST(FrameMessage, HeaderLayout) {
    const Bytes payload{9, 8};
    EXPECT_EQ(encode_frame_message(payload, 0x01020304, 1920, 1080, 2, 5),
              (Bytes{1, 2, 3, 4, 0, 0, 0x07, 0x80, 0, 0, 0x04, 0x38, 2, 5, 9, 8}));
    const Bytes six = encode_frame_message_6(payload, 1, 2, 3, 4);
    EXPECT_EQ(six[13], 6);
    EXPECT_EQ(six.size(), 16u);
}

TEST(VideoFrame, FlagsCodecAndMap) {
    const Bytes au{0, 0, 0, 1, 0x65};
    auto r = encode_video_frame(au, "vp9-444", true, std::nullopt, 7, 64, 32, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 16 + au.size());
    EXPECT_EQ((*r)[13], 3);   // kind
    EXPECT_EQ((*r)[14], 1);   // key frame, no map
    EXPECT_EQ((*r)[15], 4);   // vp9-444
    EXPECT_EQ(Bytes(r->begin() + 16, r->end()), au);

    const Bytes map(65'535, 0x11);
    r = encode_video_frame(au, "h264-420", false, std::span<const std::uint8_t>(map), 7, 64, 32, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 18 + map.size() + au.size());
    EXPECT_EQ((*r)[14], 2);
    EXPECT_EQ((*r)[15], 1);
    EXPECT_EQ((*r)[16], 0xFF);
    EXPECT_EQ((*r)[17], 0xFF);
    r = encode_video_frame(au, "h264-420", true, std::span<const std::uint8_t>(map), 7, 64, 32, 0);
    EXPECT_EQ((*r)[14], 3);

    const Bytes too_big(65'536, 0);
    EXPECT_EQ(encode_video_frame(au, "h264-420", false, std::span<const std::uint8_t>(too_big), 1, 1, 1, 0).error(),
              VexoError::protocol("carte d'invalidation trop grande"));
    for (std::string_view bad : {"H264-420", "h264", "av1", ""})
        EXPECT_EQ(encode_video_frame(au, bad, false, std::nullopt, 1, 1, 1, 0).error(),
                  VexoError::protocol("codec vidéo inconnu"));
}

TEST(SmallNumbers, AckTimingProbe) {
    EXPECT_EQ(decode_u32(Bytes{0, 0, 1, 2}), 258u);
    EXPECT_EQ(decode_u32(Bytes{0, 0, 1}), std::nullopt);
    EXPECT_EQ(decode_u32(Bytes{0, 0, 1, 2, 3}), std::nullopt);
    EXPECT_EQ(encode_u32_u64(1, 2), (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(encode_u64_pair(0x0102030405060708ULL, 9),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 9}));
}

TEST(CursorImage, ScaleHotSpotAndKind) {
    struct Case {
        double scale;
        std::uint16_t written;
    };
    const Case cases[] = {{1.0, 256}, {0.0, 1}, {-3.0, 1}, {1000.0, 65'535}, {1.5, 384},
                          {1.5 / 256, 2},   // 1.5 rounds away from zero
                          {1e300, 65'535}};
    const Bytes px(32 * 32 * 4, 7);
    for (const auto& c : cases) {
        auto r = encode_cursor_image(CursorImage{1, 32, 32, 40, 3, c.scale, false, 29, px});
        ASSERT_TRUE(r);
        EXPECT_EQ(((*r)[12] << 8) | (*r)[13], c.written) << c.scale;
        EXPECT_EQ(((*r)[8] << 8) | (*r)[9], 32);   // hot spot x clamped to the width
        EXPECT_EQ((*r)[15], 0);                     // kind 29 and above written as 0
        EXPECT_EQ(r->size(), 16 + px.size());
    }
    auto r = encode_cursor_image(CursorImage{1, 32, 32, 0, 0, 1.0, true, 28, px});
    EXPECT_EQ((*r)[14], 1);
    EXPECT_EQ((*r)[15], 28);
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(encode_cursor_image(CursorImage{1, 1, 1, 0, 0, bad, false, 0, {}}).error(),
                  VexoError::protocol("valeur non finie"));
}

TEST(CursorState, ClampsPositionAndSize) {
    struct Case {
        double x;
        std::uint32_t w;
        std::uint16_t x_written, w_written;
    };
    const Case cases[] = {
        {-3.7, 1920, 0, 1920},    {1919.5, 1920, 1919, 1920}, {0.5, 1920, 1, 1920},
        {100.0, 0, 0, 1},         {5.0, 70'000, 5, 65'535},   {std::nan(""), 100, 0, 100},
        {std::numeric_limits<double>::infinity(), 100, 0, 100},  {1e30, 100, 99, 100},
    };
    for (const auto& c : cases) {
        const auto s = encode_cursor_state(PointerSample{c.x, 10.0, 0xDEADBEEF, c.w, 50, 3, 1, 1});
        EXPECT_EQ((s[6] << 8) | s[7], c.x_written) << c.x;
        EXPECT_EQ((s[10] << 8) | s[11], c.w_written) << c.x;
        EXPECT_EQ(s[0], 3);
        EXPECT_EQ(s[1], 3);   // visible + 2 * request
        EXPECT_EQ(s[2], 0xDE);
        EXPECT_EQ((s[8] << 8) | s[9], 10);
    }
}

TEST(Sound, SystemSoundLengthRules) {
    auto ok = encode_audio(1, 2, 0, Bytes(16'384, 0));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 13u + 16'384);
    EXPECT_EQ((*ok)[12], 0);
    for (std::size_t bad : {0u, 6u, 16'388u})
        EXPECT_EQ(encode_audio(1, 2, 0, Bytes(bad, 0)).error(), VexoError::protocol("audio invalide")) << bad;
}

TEST(Sound, MicrophonePackets) {
    auto packet = [](std::uint8_t format, std::size_t data) {
        Bytes b{0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 9, format};
        b.resize(b.size() + data, 0x42);
        return b;
    };
    const Bytes good = packet(2, 4000);
    auto r = decode_mic_audio(good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sequence, 5u);
    EXPECT_EQ(r->timestamp_us, 9u);
    EXPECT_EQ(r->format, SoundFormat::MicOpus);
    EXPECT_EQ(r->data.size(), 4000u);
    EXPECT_EQ(r->data.data(), good.data() + 13);   // a view, not a copy
    EXPECT_TRUE(decode_mic_audio(packet(1, 2)));
    EXPECT_TRUE(decode_mic_audio(packet(1, 16'384)));
    const Bytes bad[] = {packet(1, 3), packet(1, 0), packet(1, 16'386), packet(2, 4001), packet(2, 0),
                         packet(3, 4), packet(0, 4), Bytes(12, 0)};
    for (const auto& b : bad) EXPECT_EQ(decode_mic_audio(b).error(), VexoError::protocol("mic invalide"));
}

}  // namespace
}  // namespace zanur::vexo::messages

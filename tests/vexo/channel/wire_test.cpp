#include "vexo/channel/wire.hpp"

#include <gtest/gtest.h>

#include "common/bytes.hpp"

namespace zanur::vexo::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame_bytes(std::uint8_t type, std::size_t payload_len, std::uint8_t fill = 0xAB) {
    Bytes out;
    Bytes payload(payload_len, fill);
    EXPECT_TRUE(encode_frame(type, payload, out).ok());
    return out;
}

TEST(FrameReader, WaitsForLengthAndPayload) {
    const Bytes whole = frame_bytes(0x10, 10);
    FrameReader r;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        auto res = decode_frame(r);
        ASSERT_TRUE(res.ok());
        EXPECT_FALSE(res->has_value()) << "after " << i << " bytes";
        r.append(std::span(whole).subspan(i, 1));
    }
    auto res = decode_frame(r);
    ASSERT_TRUE(res.ok() && res->has_value());
    EXPECT_EQ((*res)->type, 0x10);
    EXPECT_EQ((*res)->payload, Bytes(10, 0xAB));
    EXPECT_TRUE(r.buffer.empty());
    EXPECT_EQ(r.read_offset, 0u);
}

TEST(FrameReader, ZeroLengthIsAnEmptyFrameAtOnce) {
    FrameReader r;
    r.append(Bytes{0, 0, 0, 0});
    auto res = decode_frame(r);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), VexoError::empty_frame());
    EXPECT_EQ(r.buffer.size(), 4u);  // unchanged
}

TEST(FrameReader, LengthOneGivesTheTypeAndNoPayload) {
    FrameReader r;
    r.append(Bytes{0, 0, 0, 1, 0x7F});
    auto res = decode_frame(r);
    ASSERT_TRUE(res.ok() && res->has_value());
    EXPECT_EQ((*res)->type, 0x7F);
    EXPECT_TRUE((*res)->payload.empty());
}

TEST(FrameReader, PayloadLimitIsCheckedOnTheLengthAlone) {
    FrameReader r;
    r.max_payload = 4096;
    r.append(Bytes{0, 0, 0x10, 0x01});  // L = 4097: payload of exactly 4096
    auto ok = decode_frame(r);
    ASSERT_TRUE(ok.ok());
    EXPECT_FALSE(ok->has_value());

    FrameReader big;
    big.max_payload = 4096;
    big.append(Bytes{0, 0, 0x10, 0x02});  // L = 4098
    auto res = decode_frame(big);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), VexoError::frame_too_large(4098));
    EXPECT_EQ(format(res.error()), "trame trop grande (4098 octets)");
}

TEST(FrameReader, TwoFramesInOneReadComeOutInTurn) {
    FrameReader r;
    Bytes both = frame_bytes(1, 3, 1);
    Bytes second = frame_bytes(2, 5, 2);
    both.insert(both.end(), second.begin(), second.end());
    r.append(both);
    auto a = decode_frame(r);
    auto b = decode_frame(r);
    ASSERT_TRUE(a.ok() && a->has_value() && b.ok() && b->has_value());
    EXPECT_EQ((*a)->type, 1);
    EXPECT_EQ((*b)->payload, Bytes(5, 2));
    EXPECT_TRUE(r.buffer.empty());
    EXPECT_EQ(r.read_offset, 0u);
}

// Consumes 70,000 bytes of frames from a buffer of `total` bytes and reports the reader state.
FrameReader consume_70000_of(std::size_t total) {
    FrameReader r;
    r.max_payload = max_payload_after_auth;
    r.append(frame_bytes(0x10, 70'000 - 5));
    r.append(frame_bytes(0x10, total - 70'000 - 5));
    auto res = decode_frame(r);
    EXPECT_TRUE(res.ok() && res->has_value());
    return r;
}

TEST(FrameReader, CompactsOnlyWhenTheConsumedPartOutweighsTheRest) {
    FrameReader small = consume_70000_of(100'000);
    EXPECT_EQ(small.read_offset, 0u);
    EXPECT_EQ(small.buffer.size(), 30'000u);
    FrameReader large = consume_70000_of(150'000);
    EXPECT_EQ(large.read_offset, 70'000u);
    EXPECT_EQ(large.buffer.size(), 150'000u);
    // The remaining frame still decodes intact after compaction.
    auto rest = decode_frame(small);
    ASSERT_TRUE(rest.ok() && rest->has_value());
    EXPECT_EQ((*rest)->payload.size(), 30'000u - 5);
}

TEST(Writers, FrameMessageAndBlobBytes) {
    Bytes out;
    ASSERT_TRUE(encode_frame(0x10, {}, out).ok());
    EXPECT_EQ(out, (Bytes{0, 0, 0, 1, 0x10}));

    Bytes msg;
    push_message(20, {}, msg);
    EXPECT_EQ(msg, Bytes{0x14});

    Bytes blob;
    EXPECT_EQ(encode_blob({}, blob).error(), VexoError::empty_frame());
    Bytes max(max_blob_length, 1);
    ASSERT_TRUE(encode_blob(max, blob).ok());
    EXPECT_EQ(blob.size(), 4 + max_blob_length);
    EXPECT_EQ(big_endian::get_u32(blob.data()), max_blob_length);
    Bytes over(max_blob_length + 1, 1);
    Bytes untouched;
    EXPECT_EQ(encode_blob(over, untouched).error(), VexoError::frame_too_large(16'777'217));
    EXPECT_TRUE(untouched.empty());
}

TEST(VexoErrorText, EveryVariantHasItsText) {
    struct Case {
        VexoError error;
        const char* text;
    };
    const Case cases[] = {
        {VexoError::empty_frame(), "trame vide"},
        {VexoError::protocol("hello court"), "protocole : hello court"},
        {VexoError::unsupported_version(2), "version non supportée (2)"},
        {VexoError::bad_host_signature(), "signature de l'hôte invalide"},
        {VexoError::bad_ephemeral_key(), "clé éphémère invalide"},
        {VexoError::aead_failure(), "authentification AEAD échouée"},
        {VexoError::counter_exhausted(), "compteur de canal épuisé"},
        {VexoError::bad_handshake_state(), "état de poignée de main invalide"},
        {VexoError::random_unavailable(), "aléa système indisponible"},
        {VexoError::image_decode("png"), "décodage d'image : png"},
        {VexoError::invalid_path(".."), "chemin invalide : .."},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.error), c.text);
}

}  // namespace
}  // namespace zanur::vexo::channel

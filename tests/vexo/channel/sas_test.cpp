#include <gtest/gtest.h>

#include <set>

#include "vexo/channel/channel_fixture.hpp"
#include "vexo/channel/sas.hpp"

namespace zanur::vexo::channel {
namespace {

using namespace test_fixture;

Digest hash_with(std::initializer_list<std::uint8_t> bytes_6_to_10) {
    Digest h{};
    for (std::size_t i = 0; i < 6; ++i) h[i] = static_cast<std::uint8_t>(i * 51);
    std::size_t at = 6;
    for (std::uint8_t b : bytes_6_to_10) h[at++] = b;
    for (std::size_t i = 11; i < 32; ++i) h[i] = 0xAA;
    return h;
}

TEST(SasWords, ListIsTheSharedAlphabeticalSet) {
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < sas::word_list.size(); ++i) {
        const std::string_view w = sas::word_list[i];
        EXPECT_GE(w.size(), 3u) << w;
        EXPECT_LE(w.size(), 8u) << w;
        for (char c : w) EXPECT_TRUE(c >= 'a' && c <= 'z') << w;
        if (i > 0) {
            EXPECT_LT(sas::word_list[i - 1], w);
        }
        seen.insert(w);
    }
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(sas::word_list[0], "able");
    EXPECT_EQ(sas::word_list[128], "helmet");
    EXPECT_EQ(sas::word_list[255], "zipper");
}

TEST(SasCode, CodeFromBytesSixToTen) {
    struct Case {
        std::initializer_list<std::uint8_t> bytes;
        const char* code;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, "000000000000"},
        {{0, 0, 0, 0, 42}, "000000000042"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "099511627775"},  // 2^40 − 1 − 10^12
        {{0xE8, 0xD4, 0xA5, 0x0F, 0xFF}, "999999999999"},  // 10^12 − 1 stays
        {{0xE8, 0xD4, 0xA5, 0x10, 0x00}, "000000000000"},  // 10^12 wraps to zero
    };
    for (const auto& c : cases) {
        const SasCode sas = sas::from_hash(hash_with(c.bytes));
        EXPECT_EQ(sas.code, c.code);
    }
    const SasCode sas = sas::from_hash(hash_with({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sas::group_code(sas.code), "0995 1162 7775");
    // Words come from bytes 0..5.
    EXPECT_EQ(sas.words[0], "able");
    EXPECT_EQ(sas.words[1], sas::word_list[51]);
    EXPECT_EQ(sas.words[5], sas::word_list[255]);
}

TEST(SasCode, WordsMayRepeat) {
    Digest h{};
    h.fill(7);
    const SasCode sas = sas::from_hash(h);
    for (const auto& w : sas.words) EXPECT_EQ(w, "album");
}

TEST(SasCode, BothEndsOfAHandshakeAgreeAndTranscriptsSeparate) {
    Session a = run_handshake();
    const SasCode host = sas::derive(a.host.transcript);
    const SasCode controller = sas::derive(a.controller.transcript);
    EXPECT_EQ(host.code, controller.code);
    EXPECT_EQ(host.words, controller.words);
    EXPECT_EQ(host.code.size(), 12u);

    // A single flipped bit of the transcript changes the result.
    Digest other = a.host.transcript;
    other[31] ^= 1;
    const SasCode changed = sas::derive(other);
    EXPECT_TRUE(changed.code != host.code || changed.words != host.words);
}

TEST(SasCode, KnownTranscript) {
    // Computed apart with Python's hashlib over the 18-byte label and 32 zero bytes.
    const SasCode sas = sas::derive(Digest{});
    EXPECT_EQ(sas.words, (std::array<std::string, 6>{"beach", "avocado", "agent", "pony", "marble", "hero"}));
    EXPECT_EQ(sas.code, "349995409496");
    EXPECT_EQ(sas::group_code(sas.code), "3499 9540 9496");
}

}  // namespace
}  // namespace zanur::vexo::channel

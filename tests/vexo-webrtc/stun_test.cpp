// STUN messages against RFC 5769's sample messages, and what ICE builds from them.
#include <gtest/gtest.h>

#include "vexo-webrtc/hex_support.hpp"
#include "vexo-webrtc/stun.hpp"

namespace zanur::webrtc::stun {
namespace {

using test::hex;

const std::string short_term_password = "VOkJxbRl1RmTxUk/WvJxBt";
ByteView text_bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

const auto sample_request = hex(
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74"
    "002400046e0001ff80290008932ff9b151263b36000600096576746a3a68367659202020"
    "000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004e57a3bcf");
const auto sample_ipv4_response = hex(
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f722000200008"
    "0001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96");
const auto sample_ipv6_response = hex(
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f722000200014"
    "0002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784c97c8292c275"
    "bfe3ed4180280004c8fb0b4c");

TEST(Stun, SampleRequestReadsAndVerifies) {
    const auto m = parse(sample_request);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->type, binding_request);
    EXPECT_EQ(m->text(username), "evtj:h6vY");
    EXPECT_EQ(m->u32(priority), 0x6e0001ffu);
    EXPECT_NE(m->find(ice_controlled), nullptr);
    EXPECT_TRUE(integrity_ok(sample_request, text_bytes(short_term_password)));
    EXPECT_TRUE(fingerprint_ok(sample_request));
    EXPECT_FALSE(integrity_ok(sample_request, text_bytes("VOkJxbRl1RmTxUk/WvJxBT")));
}

TEST(Stun, SampleResponsesGiveTheirMappedAddresses) {
    struct Case { const std::vector<std::uint8_t>* bytes; const char* address; };
    const Case cases[] = {{&sample_ipv4_response, "192.0.2.1"},
                          {&sample_ipv6_response, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const auto& c : cases) {
        const auto m = parse(*c.bytes);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->type, binding_success);
        const auto mapped = read_xor_address(m->find(xor_mapped_address)->value, m->transaction);
        ASSERT_TRUE(mapped.has_value());
        EXPECT_EQ(mapped->address().to_string(), c.address);
        EXPECT_EQ(mapped->port(), 32853);
        EXPECT_TRUE(integrity_ok(*c.bytes, text_bytes(short_term_password)));
        EXPECT_TRUE(fingerprint_ok(*c.bytes));
        // Our encoding of the same address gives the same attribute bytes.
        EXPECT_EQ(xor_address(*mapped, m->transaction), m->find(xor_mapped_address)->value);
    }
}

TEST(Stun, BuilderReproducesTheSampleResponse) {
    TransactionId t{};
    std::copy_n(sample_ipv4_response.begin() + 8, 12, t.begin());
    Builder b(binding_success, t);
    b.add_text(software, "test vector");
    // The sample pads SOFTWARE with a space, which a receiver ignores; patch it to compare.
    auto mapped = xor_address(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("192.0.2.1"), 32853), t);
    b.add(xor_mapped_address, mapped);
    auto built = b.finish(text_bytes(short_term_password), true);
    auto expected = sample_ipv4_response;
    expected[20 + 4 + 11] = 0;  // our padding byte is zero
    ASSERT_EQ(built.size(), expected.size());
    EXPECT_TRUE(integrity_ok(built, text_bytes(short_term_password)));
    EXPECT_TRUE(fingerprint_ok(built));
    EXPECT_EQ(std::vector<std::uint8_t>(built.begin(), built.begin() + 48),
              std::vector<std::uint8_t>(expected.begin(), expected.begin() + 48));
}

TEST(Stun, DamagedMessagesAreRefused) {
    auto flipped = sample_request;
    flipped[30] ^= 1;  // inside SOFTWARE: integrity and fingerprint both break
    EXPECT_FALSE(integrity_ok(flipped, text_bytes(short_term_password)));
    EXPECT_FALSE(fingerprint_ok(flipped));

    auto truncated = sample_request;
    truncated.resize(truncated.size() - 4);
    EXPECT_FALSE(parse(truncated).has_value()) << "length field disagrees";

    auto bad_cookie = sample_request;
    bad_cookie[4] = 0;
    EXPECT_FALSE(looks_like_stun(bad_cookie));

    // An attribute that claims more bytes than the message holds.
    auto overlong = sample_request;
    overlong[20 + 2] = 0x7F;
    EXPECT_FALSE(parse(overlong).has_value());

    const std::vector<std::uint8_t> dtls_record = {22, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(looks_like_stun(dtls_record));
}

}  // namespace
}  // namespace zanur::webrtc::stun

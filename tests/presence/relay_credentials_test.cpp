// Ticket cases name only the fields they bend; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.hpp"
#include "presence/base64url.hpp"
#include "presence/ed25519.hpp"
#include "presence/hex.hpp"
#include "presence/relay_credentials.hpp"
#include "presence/tool_runner.hpp"

namespace zanur::presence {
namespace {

// Builds a ticket payload field by field, so each field can be bent on its own.
struct TicketSpec {
    std::uint8_t version = 1;
    std::string first_text = "eu-1.relay";
    std::string second_text = "main-a";
    int l1_delta = 0;  // added to the written length bytes
    std::optional<std::uint32_t> extension;
    std::string trailer;  // bytes after the layout

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> p;
        p.push_back(version);
        for (int i = 0; i < 8; ++i) p.push_back(static_cast<std::uint8_t>(0xA0 + i));
        p.push_back(static_cast<std::uint8_t>(first_text.size() + l1_delta));
        p.insert(p.end(), first_text.begin(), first_text.end());
        p.push_back(static_cast<std::uint8_t>(second_text.size()));
        p.insert(p.end(), second_text.begin(), second_text.end());
        for (int i = 0; i < 32; ++i) p.push_back(static_cast<std::uint8_t>(0x10 + i));  // first peer key
        for (int i = 0; i < 32; ++i) p.push_back(static_cast<std::uint8_t>(0x80 + i));  // second peer key
        for (int i = 0; i < 16; ++i) p.push_back(static_cast<std::uint8_t>(i));
        for (int i = 0; i < 8; ++i) p.push_back(static_cast<std::uint8_t>(i == 7 ? 5 : 0));  // first number 5
        for (int i = 0; i < 8; ++i) p.push_back(static_cast<std::uint8_t>(i == 0 ? 1 : 0));  // second 2^56
        for (int i = 0; i < 16; ++i) p.push_back(static_cast<std::uint8_t>(0xF0 + i));
        if (extension)
            for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(*extension >> shift));
        p.insert(p.end(), trailer.begin(), trailer.end());
        return p;
    }

    std::string token(const std::string& closing = "c2ln") const {
        return "srt." + base64url_encode(bytes()) + "." + closing;
    }
};

TEST(RelayTicket, ReadsBothLayouts) {
    const TicketSpec base;
    auto t = decode_ticket(base.bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->first_text, "eu-1.relay");
    EXPECT_EQ(t->second_text, "main-a");
    EXPECT_EQ(t->first_peer_key[0], 0x10);
    EXPECT_EQ(t->second_peer_key[31], 0x80 + 31);
    EXPECT_EQ(t->first_number, 5u);
    EXPECT_EQ(t->second_number, 1ULL << 56);
    EXPECT_EQ(t->second_16[0], 0xF0);
    EXPECT_FALSE(t->extension);

    TicketSpec extended;
    extended.version = 2;
    extended.extension = 0x01020304;
    t = decode_ticket(extended.bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->extension, 0x01020304u);

    // With one-byte texts the layouts are exactly 125 and 129 bytes.
    TicketSpec small{.first_text = "a", .second_text = "b"};
    EXPECT_EQ(small.bytes().size(), 125u);
    EXPECT_TRUE(decode_ticket(small.bytes()));
    small.version = 2;
    small.extension = 1;
    EXPECT_EQ(small.bytes().size(), 129u);
    EXPECT_TRUE(decode_ticket(small.bytes()));
}

TEST(RelayTicket, RefusesEveryDefect) {
    struct Case {
        const char* what;
        TicketSpec spec;
        bool reads;
    };
    const std::vector<Case> cases = {
        {"version 0", {.version = 0}, true},
        {"version 3", {.version = 3}, true},
        {"version 2 without extension", {.version = 2}, false},
        {"version 2 with extension 0", {.version = 2, .extension = 0}, false},
        {"version 2 with extension 1", {.version = 2, .extension = 1}, true},
        {"version 1 with four extra bytes", {.version = 1, .extension = 1}, false},
        {"one byte too many", {.trailer = "x"}, false},
        {"upper-case first text", {.first_text = "Eu-1"}, false},
        {"33-byte first text", {.first_text = std::string(33, 'a')}, false},
        {"32-byte first text", {.first_text = std::string(32, 'a')}, true},
        {"dot in second text", {.second_text = "a.b"}, false},
        {"17-byte second text", {.second_text = std::string(17, 'a')}, false},
        {"16-byte second text", {.second_text = std::string(16, 'a')}, true},
        {"empty first text", {.first_text = ""}, false},
        {"empty second text", {.second_text = ""}, false},
        {"non-ASCII letter", {.first_text = "\xc3\xa9t\xc3\xa9"}, false},
        {"invalid UTF-8", {.first_text = "a\xff"}, false},
        {"underscore", {.second_text = "a_b"}, false},
        {"first length runs past the end", {.l1_delta = 120}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_ticket(c.spec.bytes()).has_value(), c.reads) << c.what;

    auto short_by_one = TicketSpec{.first_text = "a", .second_text = "b"}.bytes();
    short_by_one.pop_back();
    EXPECT_EQ(short_by_one.size(), 124u);
    EXPECT_FALSE(decode_ticket(short_by_one));
    for (std::size_t n = 0; n < 12; ++n) EXPECT_FALSE(decode_ticket(std::vector<std::uint8_t>(n, 1))) << n;
}

TEST(RelayToken, TextForm) {
    const TicketSpec spec;
    const std::string payload = base64url_encode(spec.bytes());
    auto keys = decode_relay_token(spec.token());
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->first[0], 0x10);
    EXPECT_EQ(keys->second[0], 0x80);
    EXPECT_TRUE(decode_relay_token("srt." + payload + "."));  // the closing part may be empty
    std::string standard = payload;
    bool changed = false;
    for (char& c : standard) {
        if (c == '-' || c == '_') {
            c = c == '-' ? '+' : '/';
            changed = true;
        }
    }
    const std::vector<std::string> refused = {
        "srt." + payload,
        "srt." + payload + ".a.b",
        "SRT." + payload + ".x",
        "srt..x",
        "srt." + payload + "=.x",
        ".srt." + payload,
        "xsrt." + payload + ".x",
        "srt.AAAAAAAAAAAAAA.x",  // decodes, but is no ticket
    };
    for (const auto& t : refused) EXPECT_FALSE(decode_relay_token(t)) << t;
    ASSERT_TRUE(changed) << "the sample payload should use both URL-safe characters";
    EXPECT_FALSE(decode_relay_token("srt." + standard + ".x"));
}

TEST(RelayToken, LengthBoundCountsTheWholeText) {
    const TicketSpec spec;
    const std::string head = "srt." + base64url_encode(spec.bytes()) + ".";
    const std::string at_bound = head + std::string(512 - head.size(), 'z');
    ASSERT_EQ(at_bound.size(), 512u);
    EXPECT_TRUE(decode_relay_token(at_bound));
    EXPECT_FALSE(decode_relay_token(at_bound + "z"));
}

TEST(RelayChallenge, MessageLayoutMatchesAnIndependentBuilder) {
    const Bytes16 relay_id = test::array_from_hex<16>("000102030405060708090a0b0c0d0e0f");
    const Bytes32 challenge = test::array_from_hex<32>(std::string(64, 'c'));
    const std::string token = TicketSpec{}.token("closing");
    const auto m = relay_challenge_message(relay_id, token, challenge);
    const auto python = test::run_tool(
        {"/usr/bin/python3", "-c",
         "import sys, hashlib\n"
         "token = sys.stdin.buffer.read()\n"
         "msg = b'zanur-relay-challenge-v1' + b'\\x00' + bytes(range(16)) + hashlib.sha256(token).digest()"
         " + bytes([0xcc]) * 32\n"
         "sys.stdout.write(msg.hex())\n"},
        token);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(test::to_hex(m), python.out);
    EXPECT_EQ(std::string(m.begin(), m.begin() + 24), "zanur-relay-challenge-v1");

    // Tokens that differ only in the closing part carry the same keys but sign differently.
    const std::string other = TicketSpec{}.token("other");
    EXPECT_EQ(decode_relay_token(token)->first, decode_relay_token(other)->first);
    EXPECT_NE(relay_challenge_message(relay_id, other, challenge), m);
    EXPECT_EQ(relay_challenge_message(relay_id, token, challenge), m);
}

TEST(RelayChallenge, SignatureVerifiesWithOpenssl) {
    const Bytes32 seed = test::array_from_hex<32>("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7");
    const Bytes32 pk = test::array_from_hex<32>("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
    const Bytes16 relay_id{};
    const Bytes32 challenge = test::array_from_hex<32>(std::string(64, '7'));
    const std::string token = TicketSpec{}.token();
    const auto sig = sign_relay_challenge(seed, relay_id, token, challenge);
    ASSERT_TRUE(sig);
    const auto message = relay_challenge_message(relay_id, token, challenge);
    EXPECT_TRUE(ed25519::verify(pk, message, *sig));

    test::TempDir dir;
    const std::string spki = test::as_string(test::from_hex("302a300506032b6570032100")) + std::string(pk.begin(), pk.end());
    // DER to PEM through the OpenSSL command line itself.
    const std::string der = dir.write("pub.der", spki);
    const std::string msg = dir.write("msg", std::string(message.begin(), message.end()));
    const std::string sig_file = dir.write("sig", std::string(sig->begin(), sig->end()));
    const auto r = test::run_tool({"/usr/bin/openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                                   der, "-rawin", "-in", msg, "-sigfile", sig_file});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(RelayGrantUse, UdpChoiceAndByteAllowance) {
    EXPECT_EQ(relay_byte_allowance(std::nullopt), 24'000'000u);
    EXPECT_EQ(relay_byte_allowance(RelayQuota{.max_packets_per_s = 1'000'000, .max_bytes_per_s = 1000}), 4800u);
    EXPECT_EQ(relay_byte_allowance(RelayQuota{.max_packets_per_s = 10, .max_bytes_per_s = 1'000'000}), 48'000u);
    EXPECT_EQ(relay_byte_allowance(RelayQuota{.max_packets_per_s = 0xFFFFFFFF, .max_bytes_per_s = 0xFFFFFFFF}),
              0xFFFFFFFFull * 48 / 10);
    EXPECT_EQ(relay_byte_allowance(RelayQuota{.max_packets_per_s = 1, .max_bytes_per_s = 3}), 14u);

    RelayGrant grant;
    grant.relays.push_back(RelayInfo{.region = "a", .relay_id = {}, .udp = {}, .tcp = {"a:443"}, .ws = {}, .quota = {}});
    EXPECT_FALSE(first_udp_relay(grant));
    grant.relays.push_back(
        RelayInfo{.region = "b", .relay_id = {}, .udp = {"10.0.0.1:1", "10.0.0.2:2"}, .tcp = {}, .ws = {}, .quota = {}});
    grant.relays.push_back(RelayInfo{.region = "c", .relay_id = {}, .udp = {"10.0.0.3:3"}, .tcp = {}, .ws = {}, .quota = {}});
    auto choice = first_udp_relay(grant);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->relay->region, "b");
    EXPECT_EQ(choice->endpoint, "10.0.0.1:1");
}

}  // namespace
}  // namespace zanur::presence

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "presence/base64url.hpp"
#include "presence/enums.hpp"
#include "presence/identifiers.hpp"
#include "presence/ip_text.hpp"
#include "presence/tool_runner.hpp"

namespace zanur::presence {
namespace {

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(Base64Url, Rfc4648VectorsWithoutPadding) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        const std::vector<std::uint8_t> raw(plain.begin(), plain.end());
        EXPECT_EQ(base64url_encode(raw), text);
        EXPECT_EQ(base64url_decode(text), raw);
    }
    // The two characters that differ from the standard alphabet.
    EXPECT_EQ(base64url_encode(bytes_of({0xfb, 0xff})), "-_8");
    EXPECT_EQ(base64url_decode("-_8"), bytes_of({0xfb, 0xff}));
}

TEST(Base64Url, OnlyTheWrittenFormIsRead) {
    const std::vector<std::uint8_t> sixteen(16, 0xfb);
    const std::string good = base64url_encode(sixteen);
    ASSERT_EQ(good.size(), 22u);
    std::string standard = good;
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    const std::string refused[] = {
        good + "=",          good + "==",  standard, "Zg=", "Zh",  // "Zh" leaves non-zero unused bits
        "Zm9", "Zm9vY",  // five characters: one over a multiple of four
        "Zm 9v", "Zm9v\n", "Zm9+", "Zm9/",
    };
    EXPECT_EQ(base64url_decode("Zm8"), bytes_of({'f', 'o'}));
    EXPECT_FALSE(base64url_decode("Zm9"));  // unused bits of the last character set
    for (const auto& text : refused) EXPECT_FALSE(base64url_decode(text)) << text;
    // Every 1- and 2-byte value has exactly one accepted text.
    int accepted = 0;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (char a : alphabet)
        for (char b : alphabet)
            if (base64url_decode(std::string{a, b})) ++accepted;
    EXPECT_EQ(accepted, 256);
}

TEST(Identifiers, DeviceIdForm) {
    const std::string good = "0123abcd-ef01-4a5b-8c9d-0123456789ab";
    EXPECT_EQ(parse_device_id(good), good);
    std::string upper = good;
    upper[0] = 'A';
    upper[3] = 'B';
    std::string moved = good;
    std::swap(moved[8], moved[9]);
    const std::string refused[] = {upper, good.substr(1), good + "a", moved, "0123abcd-ef01-4a5b-8c9d-0123456789ag",
                                   "0123abcd0ef01-4a5b-8c9d-0123456789ab", ""};
    for (const auto& text : refused) EXPECT_FALSE(parse_device_id(text)) << text;
}

TEST(Identifiers, ShortIdForm) {
    EXPECT_EQ(parse_short_id("000000042"), "000000042");
    for (const char* text : {"12345678", "1234567890", "12345a789", "12345678 ", "-12345678", ""})
        EXPECT_FALSE(parse_short_id(text)) << text;
}

TEST(IpText, WritesRfc5952WhereGlibcDiffers) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // inet_ntop: 1::2:3:4:5:6:7
        {"::102:304", "::102:304"},              // inet_ntop: ::1.2.3.4
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"::FFFF:0102:0304", "::ffff:1.2.3.4"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first run wins a tie
        {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},  // the longest run wins
        {"0:0:0:0:0:0:0:0", "::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"fe80::0001", "fe80::1"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"10.0.0.1", "10.0.0.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"0.0.0.0", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        auto ip = ip_from_text(c.in);
        ASSERT_TRUE(ip) << c.in;
        EXPECT_EQ(ip_to_text(*ip), c.out) << c.in;
    }
    EXPECT_FALSE(ip_from_text("::ffff:1.2.3.4")->is_v4());
    EXPECT_TRUE(ip_from_text("::ffff:1.2.3.4")->is_v4_mapped());
}

TEST(IpText, RefusesTextsThatAreNoPlainAddress) {
    for (const char* text : {"", "[::1]", "::1%eth0", "fe80::1%1", "1.2.3.4:80", "[::1]:80", "1.2.3", "1.2.3.4.5",
                             "256.0.0.1", "01.2.3.4", "1.2.3.04", " 1.2.3.4", "1.2.3.4 ", "1:2:3:4:5:6:7:8:9",
                             "1:2:3:4:5:6:7", ":1:2:3:4:5:6:7", "1:2:3:4:5:6:7:", "1::2::3", ":::", "12345::",
                             "g::", "::1.2.3", "1.2.3.4::", "::1.2.3.4:5", "1:2:3:4:5:6:7:1.2.3.4", "localhost",
                             "0x7f.0.0.1", "1:2:3:4:5:6:7::1.2.3.4"})
        EXPECT_FALSE(ip_from_text(text)) << text;
}

TEST(IpText, ParsingAgreesWithInetPton) {
    std::mt19937 rng(7);
    auto group = [&] {
        const unsigned kinds[] = {0, 0, 1, 0xffff, 0x1234, 0xabc, static_cast<unsigned>(rng() & 0xffff)};
        return kinds[rng() % 7];
    };
    for (int i = 0; i < 3000; ++i) {
        std::array<std::uint8_t, 16> b{};
        for (int k = 0; k < 8; ++k) {
            const unsigned g = group();
            b[2 * k] = static_cast<std::uint8_t>(g >> 8);
            b[2 * k + 1] = static_cast<std::uint8_t>(g);
        }
        const std::string text = ip_to_text(IpAddr::v6(b));
        in6_addr pton{};
        ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), &pton), 1) << text;
        EXPECT_EQ(std::memcmp(&pton, b.data(), 16), 0) << text;
        auto back = ip_from_text(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->bytes, b) << text;
        // Upper-case and full forms read to the same address.
        std::string upper = text;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(ip_from_text(upper)->bytes, b);
        char full[64];
        std::snprintf(full, sizeof full, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x", (b[0] << 8) | b[1],
                      (b[2] << 8) | b[3], (b[4] << 8) | b[5], (b[6] << 8) | b[7], (b[8] << 8) | b[9],
                      (b[10] << 8) | b[11], (b[12] << 8) | b[13], (b[14] << 8) | b[15]);
        EXPECT_EQ(ip_from_text(full)->bytes, b) << full;
    }
}

TEST(IpText, WritingAgreesWithPythonIpaddress) {
    // Python writes RFC 5952 except for IPv4-mapped addresses, which it leaves out here.
    std::mt19937 rng(11);
    std::vector<std::string> ours;
    std::string input;
    for (int i = 0; i < 500; ++i) {
        std::array<std::uint8_t, 16> b{};
        for (int k = 0; k < 8; ++k) {
            const unsigned g = (rng() % 3 == 0) ? (rng() & 0xffff) : 0;
            b[2 * k] = static_cast<std::uint8_t>(g >> 8);
            b[2 * k + 1] = static_cast<std::uint8_t>(g);
        }
        const IpAddr ip = IpAddr::v6(b);
        if (ip.is_v4_mapped()) continue;
        char hex[33];
        for (int k = 0; k < 16; ++k) std::snprintf(hex + 2 * k, 3, "%02x", b[k]);
        input += std::string(hex) + "\n";
        ours.push_back(ip_to_text(ip));
    }
    const auto result = test::run_tool(
        {"/usr/bin/python3", "-c",
         "import sys, ipaddress\n"
         "for line in sys.stdin.read().split():\n"
         "    print(ipaddress.IPv6Address(bytes.fromhex(line)).compressed)\n"},
        input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    std::string expected;
    for (const auto& text : ours) {
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(text, expected);
    }
}

TEST(Enumerations, EveryNameRoundTripsAndNothingElseReads) {
    std::size_t names = 0;
    auto check = [&names]<class E>(E) {
        for (std::size_t i = 0; i < wire_names<E>().size(); ++i, ++names) {
            const E e = static_cast<E>(i);
            EXPECT_EQ(from_wire<E>(to_wire(e)), e);
        }
    };
    check(AddrKind{});
    check(PresenceState{});
    check(BusyReason{});
    check(ByeReason{});
    check(ErrorCode{});
    check(ConnectFailedCode{});
    check(WolKind{});
    EXPECT_EQ(names, 29u);

    using canonical_json::Value;
    EXPECT_EQ(from_wire<AddrKind>(Value("srflx")), AddrKind::Srflx);
    for (const Value& v : {Value("SRFLX"), Value("Srflx"), Value(" srflx"), Value("srflx "), Value(0), Value(nullptr),
                           Value(true), Value(canonical_json::Array{}), Value(canonical_json::Object{})})
        EXPECT_FALSE(from_wire<AddrKind>(v));
    // A name is read only against its own set.
    EXPECT_FALSE(from_wire<PresenceState>(Value("declined")));
    EXPECT_EQ(from_wire<BusyReason>(Value("away")), BusyReason::Away);
    EXPECT_EQ(from_wire<PresenceState>(Value("away")), PresenceState::Away);
    EXPECT_EQ(from_wire<ConnectFailedCode>(Value("rate_limited")), ConnectFailedCode::RateLimited);
    EXPECT_EQ(from_wire<ErrorCode>(Value("rate_limited")), ErrorCode::RateLimited);
    EXPECT_EQ(error_display_name(ErrorCode::ServerBusy), "ServerBusy");
    EXPECT_EQ(error_display_name(ErrorCode::ClockSkew), "ClockSkew");
}

}  // namespace
}  // namespace zanur::presence

// Punch probes and replies, observed-address replies, socket-address texts, the punch delay
// and the attempt lines.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "link/nat/path_helpers.hpp"
#include "common/log.hpp"
#include "link/nat/punch_packet.hpp"
#include "link/socket_address.hpp"

namespace zanur::link::nat {
namespace {

using Octets = std::vector<std::uint8_t>;
const PunchToken token_a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const PunchToken token_b{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

Octets text_bytes(std::string_view s) { return Octets(s.begin(), s.end()); }

TEST(PunchPacket, ProbeLayout) {
    const auto probe = probe_packet(token_a);
    ASSERT_EQ(probe.size(), 27u);
    EXPECT_EQ(Octets(probe.begin(), probe.begin() + 10), text_bytes("ZANUR-PCH1"));
    EXPECT_EQ(probe[10], 1);
    EXPECT_EQ(Octets(probe.begin() + 11, probe.end()), Octets(token_a.begin(), token_a.end()));
}

TEST(PunchPacket, OnlyAValidProbeOfTheTokenIsAnswered) {
    const auto probe = probe_packet(token_a);
    const auto reply = reply_packet(probe, token_a);
    ASSERT_TRUE(reply);
    Octets expected = probe;
    expected[10] = 2;
    EXPECT_EQ(*reply, expected);

    Octets as_reply = probe;
    as_reply[10] = 2;
    Octets longer = probe;
    longer.push_back(0);
    Octets bad_magic = probe;
    bad_magic[0] = 'z';
    for (const auto& d : {probe_packet(token_b), as_reply, longer, bad_magic, Octets(probe.begin(), probe.end() - 1)})
        EXPECT_FALSE(reply_packet(d, token_a));
}

TEST(PunchPacket, AnythingStartingWithTheMagicIsAPunchPacket) {
    EXPECT_TRUE(is_punch_packet(text_bytes("ZANUR-PCH1")));
    EXPECT_FALSE(is_punch_packet(text_bytes("ZANUR-PCH")));
    EXPECT_TRUE(is_punch_packet(text_bytes("ZANUR-PCH1 and more")));
    EXPECT_FALSE(is_punch_packet(text_bytes("ZANUR-OBS1")));
    EXPECT_FALSE(is_punch_packet({}));
}

TEST(ObservePacket, RequestLayout) {
    const auto request = observe_request(token_a);
    ASSERT_EQ(request.size(), 96u);
    EXPECT_EQ(Octets(request.begin(), request.begin() + 10), text_bytes("ZANUR-OBS1"));
    EXPECT_EQ(Octets(request.begin() + 10, request.begin() + 26), Octets(token_a.begin(), token_a.end()));
    EXPECT_TRUE(std::all_of(request.begin() + 26, request.end(), [](auto b) { return b == 0; }));
}

TEST(ObservePacket, ReplyParsing) {
    auto reply = [](const ObserveToken& t, std::string_view address) {
        // Filled in place (g++ 12 warns falsely about inserting after a short vector).
        Octets r(26 + address.size());
        const std::string_view magic = "ZANUR-OBS1";
        std::copy(magic.begin(), magic.end(), r.begin());
        std::copy(t.begin(), t.end(), r.begin() + 10);
        std::copy(address.begin(), address.end(), r.begin() + 26);
        return r;
    };
    const auto v4 = parse_observed(reply(token_a, "203.0.113.7:40000"), token_a);
    ASSERT_TRUE(v4);
    EXPECT_EQ(*v4, UdpEndpoint(boost::asio::ip::make_address("203.0.113.7"), 40000));
    const auto v6 = parse_observed(reply(token_a, "[2001:db8::1]:5000"), token_a);
    ASSERT_TRUE(v6);
    EXPECT_EQ(*v6, UdpEndpoint(boost::asio::ip::make_address("2001:db8::1"), 5000));

    const Octets empty_reply = reply(token_a, "");
    Octets bad_magic = reply(token_a, "203.0.113.7:40000");
    bad_magic[9] = '2';
    const Octets refused[] = {
        reply(token_a, ""),                     // exactly 26 bytes
        reply(token_a, "203.0.113.7:40000\n"),  // trailing newline
        reply(token_a, "203.0.113.7:40000 "),   // trailing space
        reply(token_a, "observer.example:40000"),
        reply(token_b, "203.0.113.7:40000"),
        reply(token_a, "203.0.113.7:\xc3\xa9"),  // not an address (and not ASCII)
        Octets(empty_reply.begin(), empty_reply.begin() + 20),
        bad_magic,
    };
    for (const auto& r : refused) EXPECT_FALSE(parse_observed(r, token_a));
}

TEST(SocketAddress, StrictForms) {
    EXPECT_EQ(*parse_socket_address("198.51.100.4:9"), UdpEndpoint(boost::asio::ip::make_address("198.51.100.4"), 9));
    EXPECT_EQ(*parse_socket_address("[::ffff:198.51.100.4]:65535"),
              UdpEndpoint(boost::asio::ip::make_address("::ffff:198.51.100.4"), 65535));
    for (const char* bad : {"198.51.100.4", "198.51.100.4:65536", "198.51.100.4:", "198.51.100.4:+1", " 1.2.3.4:5",
                            "1.2.3:5", "::1:5", "[::1]", "[fe80::1%eth0]:5", "[1.2.3.4]:5", "host:5"})
        EXPECT_FALSE(parse_socket_address(bad)) << bad;
}

TEST(PathHelpers, PunchDelayIsCappedAt300Ms) {
    using std::chrono::milliseconds;
    EXPECT_EQ(punch_delay(1'000, 1'250), milliseconds(0));
    EXPECT_EQ(punch_delay(1'250, 1'250), milliseconds(0));
    EXPECT_EQ(punch_delay(1'250, 1'000), milliseconds(250));
    EXPECT_EQ(punch_delay(1'300, 1'000), milliseconds(300));
    EXPECT_EQ(punch_delay(5'000, 1'000), milliseconds(300));
    EXPECT_EQ(punch_delay(UINT64_MAX, -1), milliseconds(300));
    EXPECT_EQ(punch_delay(0, INT64_MAX), milliseconds(0));
}

TEST(PathHelpers, AttemptLines) {
    EXPECT_EQ(attempt_failed_text(AttemptKind::RelayTcpTunnel, "R"), "tunnel TCP du relais en échec (R)");
    EXPECT_EQ(attempt_failed_text(AttemptKind::UdpPunch, "délai"), "perçage UDP en échec (délai)");
    EXPECT_EQ(attempt_label(AttemptKind::UdpLan), "UDP LAN");
    EXPECT_EQ(attempt_label(AttemptKind::TcpLan), "TCP LAN");
    EXPECT_EQ(attempt_label(AttemptKind::UdpRelay), "relais UDP");
    EXPECT_EQ(lan_paths_skipped_text("x"), "chemins LAN non tentés (x)");
}

// In an English console the set-up's lines are English: no loopback test reaches the hole
// punching's failure, so its words are checked here.
TEST(PathHelpers, AttemptLinesInEnglish) {
    log::set_language(log::Language::English);
    const std::string punch = attempt_failed_text(AttemptKind::UdpPunch, "R");
    const std::string tunnel = attempt_failed_text(AttemptKind::RelayTcpTunnel, "R");
    const std::string relay = attempt_failed_text(AttemptKind::UdpRelay, "R");
    const std::string skipped = lan_paths_skipped_text("x");
    log::set_language(log::Language::French);
    EXPECT_EQ(punch, "UDP hole punching failed (R)");
    EXPECT_EQ(tunnel, "relay's TCP tunnel failed (R)");
    EXPECT_EQ(relay, "UDP relay failed (R)");
    EXPECT_EQ(skipped, "LAN paths not tried (x)");
}

TEST(PathHelpers, PrimaryIpv4IsAUsableLocalAddress) {
    const auto primary = primary_ipv4();
    ASSERT_LE(primary.size(), 1u);
    if (!primary.empty()) {
        EXPECT_FALSE(primary.front().is_unspecified());
    }
}

}  // namespace
}  // namespace zanur::link::nat

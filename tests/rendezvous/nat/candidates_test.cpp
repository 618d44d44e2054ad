// Address candidates: which peer addresses are punched, which of the host's are advertised,
// the relay budget and choice, and the wol_info form of the inventory.
#include <gtest/gtest.h>

#include "presence/canonical_json.hpp"
#include "rendezvous/nat/candidates.hpp"
#include "rendezvous/wol_ifaces.hpp"

namespace zanur::rendezvous::nat {
namespace {

namespace ip = boost::asio::ip;
using presence::Addr;
using presence::AddrKind;

presence::IpAddr ip_of(const char* text) { return *presence::ip_from_text(text); }
Addr addr(AddrKind kind, const char* address, std::uint16_t port) { return Addr{port, ip_of(address), kind}; }
SocketAddress sock(const char* address, std::uint16_t port) { return SocketAddress(ip::make_address(address), port); }

TEST(FilterAddrs, KeepsPublicIpv4OnlyForSrflx) {
    const struct {
        const char* address;
        bool kept;
    } cases[] = {
        {"100.100.0.1", false}, {"100.128.0.1", true},  {"172.15.0.1", true},   {"172.31.0.1", false},
        {"169.254.1.1", false}, {"169.253.1.1", true},  {"10.1.1.1", false},    {"192.168.0.1", false},
        {"0.1.2.3", false},     {"224.0.0.1", false},   {"239.255.255.250", false}, {"240.0.0.1", false},
        {"255.255.255.255", false}, {"198.51.100.4", true},
        // Loopback would steer probes at the host's own services: never a punch target.
        {"127.0.0.1", false},   {"127.255.0.9", false},
    };
    for (const auto& c : cases) {
        const auto out = filter_addrs({addr(AddrKind::Srflx, c.address, 5000)}, {AddrKind::Srflx});
        EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.address;
    }
    EXPECT_TRUE(filter_addrs({addr(AddrKind::Srflx, "2001:db8::1", 5000)}, {AddrKind::Srflx}).empty());
    EXPECT_TRUE(filter_addrs({addr(AddrKind::Srflx, "198.51.100.4", 0)}, {AddrKind::Srflx}).empty());
    EXPECT_TRUE(filter_addrs({addr(AddrKind::Host, "198.51.100.4", 1)}, {AddrKind::Srflx}).empty());
    // A host candidate with a private address passes when host is asked for.
    EXPECT_EQ(filter_addrs({addr(AddrKind::Host, "192.168.1.4", 1)}, {AddrKind::Host}),
              std::vector<SocketAddress>{sock("192.168.1.4", 1)});
}

TEST(FilterAddrs, NoRepeatsAndAtMost32) {
    std::vector<Addr> many;
    for (std::uint16_t p = 1; p <= 40; ++p) many.push_back(addr(AddrKind::Srflx, "198.51.100.4", p));
    many.insert(many.begin() + 1, addr(AddrKind::Srflx, "198.51.100.4", 1));
    const auto out = filter_addrs(many, {AddrKind::Srflx});
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out.front(), sock("198.51.100.4", 1));
    EXPECT_EQ(out.back(), sock("198.51.100.4", 32));

    const auto merged = merge_candidates({sock("198.51.100.4", 2), sock("203.0.113.1", 9)},
                                         {addr(AddrKind::Srflx, "198.51.100.4", 2), addr(AddrKind::Srflx, "203.0.113.2", 9),
                                          addr(AddrKind::Srflx, "10.0.0.1", 9)});
    EXPECT_EQ(merged, (std::vector<SocketAddress>{sock("198.51.100.4", 2), sock("203.0.113.1", 9), sock("203.0.113.2", 9)}));
}

TEST(ObservedIps, FoldedDistinctAtMostFour) {
    const auto data = canonical_json::parse(
        R"({"observed":[{"ip":"::ffff:198.51.100.4"},{"ip":"198.51.100.4"},{"port":1},{"ip":"nope"},{"ip":7},)"
        R"({"ip":"203.0.113.1"},{"ip":"2001:db8::1"},{"ip":"203.0.113.2"},{"ip":"203.0.113.3"}]})");
    ASSERT_TRUE(data);
    const auto ips = observed_ips(*data);
    EXPECT_EQ(ips, (std::vector<presence::IpAddr>{ip_of("198.51.100.4"), ip_of("203.0.113.1"), ip_of("2001:db8::1"),
                                                  ip_of("203.0.113.2")}));
    EXPECT_TRUE(is_observed_ip(ip_of("::ffff:203.0.113.1"), ips));
    EXPECT_FALSE(is_observed_ip(ip_of("203.0.113.3"), ips));
    EXPECT_TRUE(observed_ips(*canonical_json::parse(R"({"observed":{}})")).empty());
    EXPECT_TRUE(observed_ips(*canonical_json::parse("[]")).empty());
}

TEST(HostCandidates, LanAddressesOnlyWhenThePublicAddressWasObserved) {
    const std::vector<ip::address_v4> local{ip::make_address_v4("192.168.1.5"), ip::make_address_v4("169.254.0.3"),
                                            ip::make_address_v4("0.0.0.0"), ip::make_address_v4("10.0.0.5")};
    const std::vector<SocketAddress> peers{sock("203.0.113.9", 4000)};
    const auto public_address = sock("198.51.100.4", 6000);

    const auto unseen = host_candidates(peers, public_address, 7000, local, {ip_of("203.0.113.250")});
    EXPECT_TRUE(unseen.made);
    EXPECT_EQ(unseen.public_candidate, std::vector<Addr>{addr(AddrKind::Srflx, "198.51.100.4", 6000)});
    EXPECT_TRUE(unseen.lan.empty());

    const auto seen = host_candidates(peers, public_address, 7000, local, {ip_of("::ffff:198.51.100.4")});
    EXPECT_EQ(seen.lan, (std::vector<Addr>{addr(AddrKind::Host, "192.168.1.5", 7000), addr(AddrKind::Host, "10.0.0.5", 7000)}));

    const auto no_peers = host_candidates({}, public_address, 7000, local, {ip_of("198.51.100.4")});
    EXPECT_FALSE(no_peers.made);
    EXPECT_TRUE(no_peers.public_candidate.empty() && no_peers.lan.empty());
    EXPECT_FALSE(host_candidates(peers, std::nullopt, 7000, local, {}).made);

    EXPECT_TRUE(punch_candidates(public_address, {}, 7000, local, {ip_of("198.51.100.4")}).empty());
    EXPECT_EQ(punch_candidates(public_address, peers, 7000, local, {ip_of("198.51.100.4")}).size(), 3u);
}

TEST(HostCandidates, LanListSkipsTheAdvertisedSocketAndStopsAtEight) {
    std::vector<ip::address_v4> local;
    for (int i = 1; i <= 12; ++i) local.push_back(ip::make_address_v4("10.0.0." + std::to_string(i)));
    const auto out = lan_host_candidates(local, 7000, sock("10.0.0.1", 7000));
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out.front(), addr(AddrKind::Host, "10.0.0.2", 7000));
    EXPECT_EQ(out.back(), addr(AddrKind::Host, "10.0.0.9", 7000));
    EXPECT_TRUE(lan_host_candidates(local, 0, sock("10.0.0.1", 7000)).empty());
}

TEST(Relays, BudgetAndUdpChoice) {
    EXPECT_EQ(relay_quota_budget(std::nullopt), 24'000'000u);
    EXPECT_EQ(relay_quota_budget(presence::RelayQuota{100, 1'000'000}), 480'000u);
    EXPECT_EQ(relay_quota_budget(presence::RelayQuota{1'000, 50'000}), 240'000u);
    EXPECT_EQ(relay_quota_budget(presence::RelayQuota{UINT32_MAX, UINT32_MAX}), std::uint64_t{UINT32_MAX} * 48 / 10);

    std::vector<presence::RelayInfo> relays(3);
    relays[1].udp = {"203.0.113.5:3478", "203.0.113.6:3478"};
    relays[2].udp = {"203.0.113.7:3478"};
    const auto pick = pick_udp_relay(relays);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->index, 1u);
    EXPECT_EQ(pick->relay, &relays[1]);
    EXPECT_EQ(pick->endpoint, "203.0.113.5:3478");
    EXPECT_FALSE(pick_udp_relay({presence::RelayInfo{}}));
}

TEST(WolIfaces, FormForWolInfo) {
    using link::wol::WolAdapter;
    using link::wol::WolKind;
    const std::vector<WolAdapter> inventory{
        {"eth0", ip::make_address_v4("192.168.1.23"), link::wol::Mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
         WolKind::Ethernet, 24},
        {"wlan0", ip::make_address_v4("10.1.2.3"), std::nullopt, WolKind::Wifi, 8},
    };
    const auto ifaces = ifaces_for_info(inventory);
    ASSERT_EQ(ifaces.size(), 2u);
    EXPECT_EQ(ifaces[0], (presence::WolIface{std::string("00:1a:2b:3c:4d:5e"), "192.168.1.0/24", presence::WolKind::Ethernet}));
    EXPECT_EQ(ifaces[1], (presence::WolIface{std::nullopt, "10.0.0.0/8", presence::WolKind::Wifi}));
}

}  // namespace
}  // namespace zanur::rendezvous::nat

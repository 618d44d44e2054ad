// Wake-on-LAN: MAC texts, the magic packet, the adapter filter and order, and the broadcast
// targets.
#include <gtest/gtest.h>

#include "link/wol/adapters.hpp"
#include "link/wol/inventory.hpp"

namespace zanur::link::wol {
namespace {

namespace ip = boost::asio::ip;

WolAdapter adapter(std::string name, const char* address, unsigned prefix, std::optional<Mac> mac = std::nullopt,
                   WolKind kind = WolKind::Ethernet) {
    return WolAdapter{std::move(name), ip::make_address_v4(address), mac, kind, static_cast<std::uint8_t>(prefix)};
}

TEST(WolMac, Texts) {
    const Mac expected{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    for (const char* good : {"00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e", "  00:1A:2b:3C:4d:5E\n"})
        EXPECT_EQ(parse_mac(good), expected) << good;
    for (const char* bad : {"00-1A-2B-3C-4D", "0-1A-2B-3C-4D-5E", "00:1A-2B:3C:4D:5E", "00-1A-2B-3C-4D-5E-6F",
                            "00-1A-2B-3C-4D-5G", "", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E-"})
        EXPECT_FALSE(parse_mac(bad)) << bad;
}

TEST(WolMac, MagicPacket) {
    const Mac mac{1, 2, 3, 4, 5, 6};
    const auto packet = magic_packet(mac);
    ASSERT_EQ(packet.size(), 102u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF);
    for (std::size_t i = 6; i < 102; ++i) EXPECT_EQ(packet[i], mac[(i - 6) % 6]) << i;
}

TEST(WolAdapters, OnlyPrivateLanAdaptersAreUsable) {
    EXPECT_TRUE(adapter_is_usable(adapter("eth0", "192.168.1.23", 24)));
    EXPECT_TRUE(adapter_is_usable(adapter("e", "172.31.0.2", 16)));  // too short a name to exclude
    EXPECT_TRUE(adapter_is_usable(adapter("Ethernet", "10.1.2.3", 8)));
    for (const auto& a : {adapter("eth0", "192.168.1.23", 31), adapter("eth0", "192.168.1.23", 32),
                          adapter("eth0", "192.168.1.23", 7), adapter("eth0", "8.8.8.8", 24),
                          adapter("eth0", "172.32.0.1", 16), adapter("vEthernet (WSL)", "172.20.0.1", 20),
                          adapter("docker0", "172.17.0.1", 16), adapter("lo", "10.0.0.1", 8),
                          adapter("wg0", "10.8.0.2", 24), adapter("veth12", "10.9.0.1", 24)})
        EXPECT_FALSE(adapter_is_usable(a)) << a.name << " " << a.ip.to_string() << "/" << int(a.prefix);
}

TEST(WolAdapters, NormalisedOrderKeysAndLimit) {
    const Mac m1{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Mac m2{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    const Mac zero_local{0x02, 0, 0, 0, 0, 0};
    const Mac group{0x01, 0x00, 0x5E, 0, 0, 1};
    const auto inventory = normalize_adapters({
        adapter("wlan0", "192.168.5.9", 24, m2, WolKind::Wifi),
        adapter("eth1", "10.0.0.9", 8, zero_local),
        adapter("eth0", "192.168.1.30", 24, m1),
        adapter("eth0", "192.168.1.20", 24, m1),  // same MAC and network: the lower address stays
        adapter("docker0", "172.17.0.1", 16),
        adapter("eth", "192.168.2.2", 24, group, WolKind::Other),
    });
    ASSERT_EQ(inventory.size(), 4u);
    EXPECT_EQ(inventory[0], adapter("eth0", "192.168.1.20", 24, m1));
    EXPECT_EQ(inventory[1], adapter("eth1", "10.0.0.9", 8));  // the zero MAC is dropped, not the adapter
    EXPECT_EQ(inventory[2].name, "wlan0");
    EXPECT_EQ(inventory[3], adapter("eth", "192.168.2.2", 24, std::nullopt, WolKind::Other));

    std::vector<WolAdapter> six;
    for (int i = 0; i < 6; ++i) six.push_back(adapter("eth" + std::to_string(i), "10.0.0.1", 8 + i));
    EXPECT_EQ(normalize_adapters(six).size(), 4u);
}

TEST(WolAdapters, BroadcastTargetsInOrder) {
    const auto targets = broadcast_targets({adapter("a", "192.168.1.10", 24), adapter("b", "10.0.0.5", 8)});
    const std::vector<ip::udp::endpoint> expected{
        {ip::make_address("192.168.1.255"), 9}, {ip::make_address("192.168.1.255"), 7},
        {ip::make_address("10.255.255.255"), 9}, {ip::make_address("10.255.255.255"), 7},
        {ip::make_address("255.255.255.255"), 9}, {ip::make_address("255.255.255.255"), 7},
    };
    EXPECT_EQ(targets, expected);
    EXPECT_EQ(broadcast_targets({}).size(), 2u);
    EXPECT_EQ(network_of(adapter("a", "192.168.1.23", 24)), ip::make_address_v4("192.168.1.0"));
    EXPECT_EQ(network_of(adapter("a", "192.168.1.23", 0)), ip::make_address_v4("0.0.0.0"));
}

TEST(WolInventory, FirstReadStartsARefreshAndLaterReadsUseTheCache) {
    std::atomic<int> listed{0};
    WolInventory inventory(
        [&] {
            ++listed;
            return std::vector<WolAdapter>{adapter("eth0", "192.168.1.2", 24)};
        },
        std::chrono::seconds(300));
    EXPECT_FALSE(inventory.inventory());
    std::optional<std::vector<WolAdapter>> got;
    for (int i = 0; i < 400 && !got; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        got = inventory.inventory();
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 1u);
    EXPECT_EQ(listed.load(), 1);

    WolInventory stale([&] { ++listed; return std::vector<WolAdapter>{}; }, std::chrono::seconds(0));
    EXPECT_TRUE(stale.refresh().empty());
    EXPECT_TRUE(stale.inventory());  // the stale copy, while a refresh runs behind it
}

}  // namespace
}  // namespace zanur::link::wol

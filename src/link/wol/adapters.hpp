// Wake-on-LAN: the machine's LAN adapters that could carry a wake-up (private IPv4 networks,
// prefix 8 to 30, no virtual or tunnel interfaces), the MAC text a wake order names, and the
// 102-byte magic packet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

namespace zanur::link::wol {

using Mac = std::array<std::uint8_t, 6>;
enum class WolKind : std::uint8_t { Ethernet = 0, Wifi = 1, Other = 2 };

struct WolAdapter {
    std::string name;
    boost::asio::ip::address_v4 ip;
    std::optional<Mac> mac;
    WolKind kind = WolKind::Other;
    std::uint8_t prefix = 0;
    friend bool operator==(const WolAdapter&, const WolAdapter&) = default;
};

inline constexpr std::size_t max_inventory = 4;
inline constexpr std::size_t magic_packet_size = 102;

// Six groups of two hexadecimal digits (either case) separated by ":" (when the text holds a
// colon anywhere) or "-", surrounding white space ignored.
std::optional<Mac> parse_mac(std::string_view text);
std::array<std::uint8_t, magic_packet_size> magic_packet(const Mac& mac);

// A private address (10/8, 172.16/12, 192.168/16), a prefix of 8 to 30, and a name that is not
// a loopback, container, bridge, tunnel or VPN interface.
bool adapter_is_usable(const WolAdapter& adapter);
// The usable adapters without hardware addresses that cannot be woken, ordered (ethernet, wifi,
// other; then name; then address), one per (MAC, network, prefix), at most four.
std::vector<WolAdapter> normalize_adapters(std::vector<WolAdapter> adapters);

// The address with its host bits cleared; a prefix of 0 gives 0.0.0.0.
boost::asio::ip::address_v4 network_of(const WolAdapter& adapter);
// Each adapter's directed broadcast, then 255.255.255.255; each on port 9, then 7; no repeats.
std::vector<boost::asio::ip::udp::endpoint> broadcast_targets(const std::vector<WolAdapter>& inventory);

}  // namespace zanur::link::wol

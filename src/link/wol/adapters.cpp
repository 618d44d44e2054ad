#include "link/wol/adapters.hpp"

#include <algorithm>
#include <tuple>

namespace zanur::link::wol {

namespace {

constexpr std::string_view excluded_name_prefixes[] = {
    "lo",  "docker", "veth", "virbr", "br-",  "cni",  "flannel", "tun",   "tap",     "wg",   "tailscale", "zt",
    "utun", "awdl",  "llw",  "bridge", "vmnet", "vboxnet", "anpi", "ap1", "gif", "stf", "vEthernet"};

std::optional<std::uint8_t> hex_pair(std::string_view part) {
    if (part.size() != 2) return std::nullopt;
    std::uint8_t value = 0;
    for (const char c : part) {
        value = static_cast<std::uint8_t>(value << 4);
        if (c >= '0' && c <= '9') value |= static_cast<std::uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint8_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

std::uint32_t mask_of(unsigned prefix) {
    if (prefix == 0) return 0;
    if (prefix >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

bool in_network(std::uint32_t address, std::uint32_t network, unsigned prefix) {
    return (address & mask_of(prefix)) == network;
}

// An all-zero address (the locally administered bit aside) or a group address wakes nothing.
bool is_wakeable(const Mac& mac) {
    const bool zero = (mac[0] & ~0x02) == 0 && std::all_of(mac.begin() + 1, mac.end(), [](auto b) { return b == 0; });
    const bool group = (mac[0] & 0x01) != 0;
    return !zero && !group;
}

}  // namespace

std::optional<Mac> parse_mac(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
    const char separator = text.find(':') != std::string_view::npos ? ':' : '-';
    Mac mac{};
    std::size_t index = 0;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        const auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto byte = hex_pair(part);
        if (!byte || index == mac.size()) return std::nullopt;
        mac[index++] = *byte;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (index != mac.size()) return std::nullopt;
    return mac;
}

std::array<std::uint8_t, magic_packet_size> magic_packet(const Mac& mac) {
    std::array<std::uint8_t, magic_packet_size> packet{};
    std::fill_n(packet.begin(), 6, 0xFF);
    for (std::size_t i = 0; i < 16; ++i) std::copy(mac.begin(), mac.end(), packet.begin() + 6 + i * mac.size());
    return packet;
}

bool adapter_is_usable(const WolAdapter& adapter) {
    const std::uint32_t ip = adapter.ip.to_uint();
    const bool private_address = in_network(ip, 0x0A000000, 8) || in_network(ip, 0xAC100000, 12) ||
                                 in_network(ip, 0xC0A80000, 16);
    if (!private_address || adapter.prefix < 8 || adapter.prefix > 30) return false;
    if (adapter.name.size() < 2) return true;
    return std::none_of(std::begin(excluded_name_prefixes), std::end(excluded_name_prefixes),
                        [&](std::string_view prefix) { return adapter.name.starts_with(prefix); });
}

std::vector<WolAdapter> normalize_adapters(std::vector<WolAdapter> adapters) {
    std::erase_if(adapters, [](const WolAdapter& a) { return !adapter_is_usable(a); });
    for (auto& a : adapters)
        if (a.mac && !is_wakeable(*a.mac)) a.mac.reset();
    std::stable_sort(adapters.begin(), adapters.end(), [](const WolAdapter& a, const WolAdapter& b) {
        return std::tuple(a.kind, std::string_view(a.name), a.ip.to_uint()) <
               std::tuple(b.kind, std::string_view(b.name), b.ip.to_uint());
    });
    std::vector<WolAdapter> kept;
    for (auto& a : adapters) {
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const WolAdapter& k) {
            return k.mac == a.mac && k.prefix == a.prefix && network_of(k) == network_of(a);
        });
        if (!seen && kept.size() < max_inventory) kept.push_back(std::move(a));
    }
    return kept;
}

boost::asio::ip::address_v4 network_of(const WolAdapter& adapter) {
    return boost::asio::ip::address_v4(adapter.ip.to_uint() & mask_of(adapter.prefix));
}

std::vector<boost::asio::ip::udp::endpoint> broadcast_targets(const std::vector<WolAdapter>& inventory) {
    std::vector<boost::asio::ip::address_v4> addresses;
    for (const auto& a : inventory) addresses.emplace_back(a.ip.to_uint() | ~mask_of(a.prefix));
    addresses.push_back(boost::asio::ip::address_v4::broadcast());
    std::vector<boost::asio::ip::udp::endpoint> targets;
    for (const auto& address : addresses) {
        for (const std::uint16_t port : {9, 7}) {
            const boost::asio::ip::udp::endpoint target(address, port);
            if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
        }
    }
    return targets;
}

}  // namespace zanur::link::wol

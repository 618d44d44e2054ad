#include "rendezvous/nat/candidates.hpp"

#include <algorithm>

namespace zanur::rendezvous::nat {

namespace ip = boost::asio::ip;

namespace {

bool in_block(std::uint32_t address, std::uint32_t network, unsigned prefix) {
    return (address >> (32 - prefix)) == (network >> (32 - prefix));
}

std::optional<ip::address_v4> ipv4_of(const presence::IpAddr& a) {
    if (a.is_v4()) return ip::address_v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
    if (a.is_v4_mapped()) return ip::address_v4({a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]});
    return std::nullopt;
}

presence::IpAddr folded(const presence::IpAddr& a) {
    if (const auto v4 = ipv4_of(a)) {
        const auto b = v4->to_bytes();
        return presence::IpAddr::v4(b[0], b[1], b[2], b[3]);
    }
    return a;
}

presence::IpAddr ip_addr_of(const ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return presence::IpAddr::v4(b[0], b[1], b[2], b[3]);
    }
    return folded(presence::IpAddr::v6(a.to_v6().to_bytes()));
}

presence::Addr public_candidate_of(const SocketAddress& public_address) {
    return presence::Addr{public_address.port(), ip_addr_of(public_address.address()), presence::AddrKind::Srflx};
}

}  // namespace

bool is_public_ipv4(const ip::address_v4& address) {
    const std::uint32_t a = address.to_uint();
    return !(in_block(a, 0x00000000, 8) ||     // "this network"
             in_block(a, 0x0A000000, 8) ||     // private
             in_block(a, 0x64400000, 10) ||    // shared address space
             in_block(a, 0x7F000000, 8) ||     // loopback: never punch towards the machine itself
             in_block(a, 0xA9FE0000, 16) ||    // link-local
             in_block(a, 0xAC100000, 12) ||    // private
             in_block(a, 0xC0A80000, 16) ||    // private
             in_block(a, 0xE0000000, 4) ||     // multicast
             (a >> 24) >= 240);                // reserved, limited broadcast
}

std::vector<SocketAddress> filter_addrs(const std::vector<presence::Addr>& addrs,
                                        const std::vector<presence::AddrKind>& kinds) {
    std::vector<SocketAddress> out;
    for (const auto& a : addrs) {
        if (!a.ip.is_v4() || a.port == 0) continue;
        if (std::find(kinds.begin(), kinds.end(), a.kind) == kinds.end()) continue;
        const auto v4 = *ipv4_of(a.ip);
        if (a.kind != presence::AddrKind::Host && !is_public_ipv4(v4)) continue;
        const SocketAddress candidate(v4, a.port);
        if (std::find(out.begin(), out.end(), candidate) != out.end()) continue;
        if (out.size() >= max_peer_candidates) continue;
        out.push_back(candidate);
    }
    return out;
}

std::vector<SocketAddress> merge_candidates(const std::vector<SocketAddress>& list,
                                            const std::vector<presence::Addr>& addrs) {
    std::vector<SocketAddress> out = list;
    for (const auto& a : filter_addrs(addrs, {presence::AddrKind::Srflx})) {
        if (std::find(out.begin(), out.end(), a) != out.end()) continue;
        if (out.size() >= max_peer_candidates) continue;
        out.push_back(a);
    }
    return out;
}

std::vector<presence::IpAddr> observed_ips(const canonical_json::Value& data) {
    std::vector<presence::IpAddr> out;
    const auto* object = data.as_object();
    const auto* observed = object ? object->find("observed") : nullptr;
    const auto* array = observed ? observed->as_array() : nullptr;
    if (!array) return out;
    for (const auto& element : *array) {
        const auto* fields = element.as_object();
        const auto* member = fields ? fields->find("ip") : nullptr;
        const auto* text = member ? member->as_string() : nullptr;
        if (!text) continue;
        const auto parsed = presence::ip_from_text(*text);
        if (!parsed) continue;
        const auto address = folded(*parsed);
        if (std::find(out.begin(), out.end(), address) != out.end()) continue;
        if (out.size() < max_observed_ips) out.push_back(address);
    }
    return out;
}

bool is_observed_ip(const presence::IpAddr& address, const std::vector<presence::IpAddr>& observed) {
    const auto mine = folded(address);
    return std::any_of(observed.begin(), observed.end(), [&](const presence::IpAddr& o) { return folded(o) == mine; });
}

std::vector<presence::Addr> lan_host_candidates(const std::vector<ip::address_v4>& local, std::uint16_t port,
                                                const SocketAddress& own) {
    std::vector<presence::Addr> out;
    if (port == 0) return out;
    for (const auto& address : local) {
        const std::uint32_t a = address.to_uint();
        if (in_block(a, 0xA9FE0000, 16) || a == 0) continue;
        if (own.address().is_v4() && own.address().to_v4() == address && own.port() == port) continue;
        const presence::Addr candidate{port, ip_addr_of(address), presence::AddrKind::Host};
        if (std::find(out.begin(), out.end(), candidate) != out.end()) continue;
        if (out.size() >= max_lan_candidates) continue;
        out.push_back(candidate);
    }
    return out;
}

HostCandidates host_candidates(const std::vector<SocketAddress>& peers, const std::optional<SocketAddress>& public_address,
                               std::optional<std::uint16_t> port, const std::vector<ip::address_v4>& local,
                               const std::vector<presence::IpAddr>& observed) {
    HostCandidates out;
    if (peers.empty() || !public_address) return out;
    const auto candidate = public_candidate_of(*public_address);
    out.public_candidate.push_back(candidate);
    if (port && is_observed_ip(candidate.ip, observed)) out.lan = lan_host_candidates(local, *port, *public_address);
    out.made = true;
    return out;
}

std::vector<presence::Addr> punch_candidates(const SocketAddress& public_address, const std::vector<SocketAddress>& peers,
                                             std::uint16_t port, const std::vector<ip::address_v4>& local,
                                             const std::vector<presence::IpAddr>& observed) {
    if (peers.empty()) return {};
    std::vector<presence::Addr> out{public_candidate_of(public_address)};
    if (is_observed_ip(out.front().ip, observed)) {
        const auto lan = lan_host_candidates(local, port, public_address);
        out.insert(out.end(), lan.begin(), lan.end());
    }
    return out;
}

std::uint64_t relay_quota_budget(const std::optional<presence::RelayQuota>& quota) {
    if (!quota) return 24'000'000;
    const std::uint64_t by_bytes = std::uint64_t{quota->max_bytes_per_s} * 48 / 10;
    const std::uint64_t by_packets = std::uint64_t{quota->max_packets_per_s} * 4'800;
    return std::min(by_bytes, by_packets);
}

std::optional<UdpRelayChoice> pick_udp_relay(const std::vector<presence::RelayInfo>& relays) {
    for (std::size_t i = 0; i < relays.size(); ++i)
        if (!relays[i].udp.empty()) return UdpRelayChoice{i, &relays[i], relays[i].udp.front()};
    return std::nullopt;
}

}  // namespace zanur::rendezvous::nat

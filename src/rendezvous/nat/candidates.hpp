// Address candidates of the connection set-up: which of a peer's addresses are worth punching
// towards (public IPv4 only), which addresses the host advertises for itself (its public address,
// and its LAN addresses only when the service saw that public address), and the relay choices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include "presence/messages.hpp"

namespace zanur::rendezvous::nat {

using SocketAddress = boost::asio::ip::udp::endpoint;
inline constexpr std::size_t max_peer_candidates = 32;
inline constexpr std::size_t max_lan_candidates = 8;
inline constexpr std::size_t max_observed_ips = 4;

// An IPv4 address a punch probe may go to: not private, shared, link-local, loopback, "this
// network", multicast or reserved (which includes the limited broadcast).
bool is_public_ipv4(const boost::asio::ip::address_v4& ip);

// The IPv4 addresses of the kinds given, in order, without repeats, at most 32; addresses of
// other kinds than host must be public, and port 0 never passes.
std::vector<SocketAddress> filter_addrs(const std::vector<presence::Addr>& addrs,
                                        const std::vector<presence::AddrKind>& kinds);
// `list` followed by the public srflx addresses of `addrs` it lacks, while it holds fewer than 32.
std::vector<SocketAddress> merge_candidates(const std::vector<SocketAddress>& list,
                                            const std::vector<presence::Addr>& addrs);

// The addresses of the "observed" array of the service's data (member "ip" of each element),
// IPv4-mapped ones folded to IPv4, without repeats, at most four.
std::vector<presence::IpAddr> observed_ips(const canonical_json::Value& data);
bool is_observed_ip(const presence::IpAddr& ip, const std::vector<presence::IpAddr>& observed);

// Host candidates for the machine's addresses on `port`, the advertised socket `own` left out.
std::vector<presence::Addr> lan_host_candidates(const std::vector<boost::asio::ip::address_v4>& local,
                                                std::uint16_t port, const SocketAddress& own);

struct HostCandidates {
    std::vector<presence::Addr> public_candidate;  // 0 or 1 srflx
    std::vector<presence::Addr> lan;               // host
    bool made = false;
};
HostCandidates host_candidates(const std::vector<SocketAddress>& peers, const std::optional<SocketAddress>& public_address,
                               std::optional<std::uint16_t> port,
                               const std::vector<boost::asio::ip::address_v4>& local,
                               const std::vector<presence::IpAddr>& observed);
std::vector<presence::Addr> punch_candidates(const SocketAddress& public_address, const std::vector<SocketAddress>& peers,
                                             std::uint16_t port, const std::vector<boost::asio::ip::address_v4>& local,
                                             const std::vector<presence::IpAddr>& observed);

// Bytes a relay may carry: 24,000,000 without a quota, else the smaller of 4.8 s of its byte
// rate and 4,800 packets per packet/s.
std::uint64_t relay_quota_budget(const std::optional<presence::RelayQuota>& quota);

struct UdpRelayChoice {
    std::size_t index = 0;
    const presence::RelayInfo* relay = nullptr;
    std::string endpoint;  // its first UDP endpoint
};
// The first relay that offers UDP.
std::optional<UdpRelayChoice> pick_udp_relay(const std::vector<presence::RelayInfo>& relays);

}  // namespace zanur::rendezvous::nat

// The NAT traversal packets outside QUIC: the 27-byte punch probe and reply ("ZANUR-PCH1",
// kind, 16-byte token), and the observed-address request (96 bytes) and reply ("ZANUR-OBS1",
// token, the observed socket address as text).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "link/udp_socket.hpp"

namespace zanur::link::nat {

using PunchToken = std::array<std::uint8_t, 16>;
using ObserveToken = std::array<std::uint8_t, 16>;

inline constexpr std::string_view punch_magic = "ZANUR-PCH1";
inline constexpr std::string_view observe_magic = "ZANUR-OBS1";
inline constexpr std::size_t punch_packet_size = 27;
inline constexpr std::size_t observe_request_size = 96;
inline constexpr std::uint8_t punch_probe_kind = 1;
inline constexpr std::uint8_t punch_reply_kind = 2;

std::vector<std::uint8_t> probe_packet(const PunchToken& token);
// The reply to a valid probe of this token (27 bytes, kind 1, the token); nothing otherwise.
std::optional<std::vector<std::uint8_t>> reply_packet(std::span<const std::uint8_t> datagram, const PunchToken& token);
// Any datagram that starts with the punch magic, whatever follows.
bool is_punch_packet(std::span<const std::uint8_t> datagram);

std::array<std::uint8_t, observe_request_size> observe_request(const ObserveToken& token);
// The socket address an observed-address reply for this token carries; nothing otherwise.
std::optional<UdpEndpoint> parse_observed(std::span<const std::uint8_t> datagram, const ObserveToken& token);

}  // namespace zanur::link::nat

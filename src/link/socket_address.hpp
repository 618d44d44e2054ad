// Strict texts of socket addresses and host names, as peers write them: "a.b.c.d:port" and
// "[ipv6]:port", and DNS names by the usual label rules.
#pragma once

#include <optional>
#include <string_view>

#include "link/udp_socket.hpp"

namespace zanur::link {

// The whole text as a socket address: dotted IPv4 and a decimal port, or a bracketed IPv6
// address (no zone) and a decimal port. Nothing for anything else, surrounding spaces included.
std::optional<UdpEndpoint> parse_socket_address(std::string_view text);

// A DNS name of ASCII labels (letters, digits, '-' and '_'), each 1 to 63 bytes, not starting or
// ending with '-', at most 253 bytes in all.
bool is_dns_name(std::string_view name);

}  // namespace zanur::link

// Strict texts of socket addresses, as peers write them: "a.b.c.d:port" and "[ipv6]:port".
#pragma once

#include <optional>
#include <string_view>

#include "link/udp_socket.hpp"

namespace zanur::link {

// The whole text as a socket address: dotted IPv4 and a decimal port, or a bracketed IPv6
// address (no zone) and a decimal port. Nothing for anything else, surrounding spaces included.
std::optional<UdpEndpoint> parse_socket_address(std::string_view text);

}  // namespace zanur::link

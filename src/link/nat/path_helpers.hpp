// Small decisions of the connection set-up that need no socket of their own: how long to wait
// for the announced punch instant, the failure lines of each attempt, and the machine's primary
// IPv4 address.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace zanur::link::nat {

// The five attempts that the set-up races.
enum class AttemptKind : std::uint8_t { UdpLan = 0, TcpLan = 1, UdpPunch = 2, UdpRelay = 3, RelayTcpTunnel = 4 };
// The attempt's name in the language of the diagnostic lines.
std::string_view attempt_label(AttemptKind kind);

// "<label> en échec (<reason>)", in the language of the diagnostic lines.
std::string attempt_failed_text(AttemptKind kind, std::string_view reason);
// "chemins LAN non tentés (<reason>)", in the language of the diagnostic lines.
std::string lan_paths_skipped_text(std::string_view reason);

// How long to sleep before punching at `target` (ms since the epoch) when the clock reads `now`:
// 0 when it has passed, and never more than 300 ms.
std::chrono::milliseconds punch_delay(std::uint64_t target, std::int64_t now);

// The local IPv4 address the system routes outgoing traffic from (at most one); empty when there
// is none or it cannot be learnt. Sends nothing.
std::vector<boost::asio::ip::address_v4> primary_ipv4();

}  // namespace zanur::link::nat

// The candidate exchange of a request without a punch socket: it searches for the host's
// public mapping during the race and, once the controller is known to have public addresses,
// announces the host's candidates in one "addresses" message. It never connects anything.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rendezvous/connect/request_context.hpp"
#include "rendezvous/nat/candidates.hpp"

namespace zanur::rendezvous::connect {

// The controller's public srflx addresses of the first message that has any; empty when the
// channel closes or `deadline` passes first.
boost::asio::awaitable<std::vector<nat::SocketAddress>> await_peer_addresses(
    mpsc<presence::Addresses>::Receiver& addresses, std::chrono::steady_clock::time_point deadline);

boost::asio::awaitable<void> exchange_candidates(bool udp_switch, const RequestContext& ctx,
                                                 std::optional<std::uint16_t> lan_port,
                                                 mpsc<presence::Addresses>::Receiver addresses);

}  // namespace zanur::rendezvous::connect

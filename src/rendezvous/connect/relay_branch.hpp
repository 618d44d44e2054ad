// The relay branch of a request: it waits for the service's relay grant, then runs QUIC inside
// a UDP relay and a relay's TCP tunnel side by side until both have ended. A connection on
// another path stops it.
#pragma once

#include <chrono>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "rendezvous/connect/request_context.hpp"
#include "rendezvous/nat/candidates.hpp"

namespace zanur::rendezvous::connect {

struct GrantClosed {};  // the grant channel closed, or the connected flag changed
struct GrantLate {};    // the deadline passed
using GrantWait = std::variant<presence::RelayGrant, GrantClosed, GrantLate>;

// The first of: the grant, the channel's end or a change of the flag, the deadline.
boost::asio::awaitable<GrantWait> wait_relay_grant(oneshot<presence::RelayGrant>::Receiver& grant,
                                                   watch<bool>::Receiver& connected,
                                                   std::chrono::steady_clock::time_point deadline);

// The relay UDP attempt (over `udp_relay`, when there is one) and the TCP tunnel attempt side
// by side, until both have ended.
boost::asio::awaitable<void> poll_attempt_pair(const RequestContext& ctx, const presence::RelayGrant& grant,
                                               std::optional<nat::UdpRelayChoice> udp_relay,
                                               const watch<bool>::Receiver& connected);

boost::asio::awaitable<void> attempt_relay_grant(const RequestContext& ctx,
                                                 oneshot<presence::RelayGrant>::Receiver grant,
                                                 watch<bool>::Receiver connected, bool udp_switch);

}  // namespace zanur::rendezvous::connect

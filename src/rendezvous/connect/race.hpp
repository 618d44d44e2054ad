// The race of one request: the candidate exchange, LAN UDP, LAN TCP, hole punching and the
// relay branch run side by side; the service's "addresses" messages are forwarded to the
// exchange and (the first with a punch instant) to the hole-punch attempt. There is no single
// winner: every attempt that connects reports its connection itself. The race ends when all
// five branches have ended.
#pragma once

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "link/nat/observe.hpp"
#include "rendezvous/connect/lan.hpp"
#include "rendezvous/connect/request_context.hpp"
#include "rendezvous/nat/candidates.hpp"

namespace zanur::rendezvous::connect {

struct RaceInputs {
    std::vector<nat::SocketAddress> controller_candidates;
    std::optional<link::nat::ObservedSocket> punch_socket;
    LanSockets lan;
    std::optional<std::uint16_t> lan_port;
    SharedFlag connected;
    SharedFlag lan_udp;
    mpsc<presence::Addresses>::Receiver addresses;
    oneshot<presence::RelayGrant>::Receiver relay_grant;
};

// The forwarding rule of the race for the service's "addresses": the first message with a punch
// instant is also the hole-punch attempt's start signal (a copy; later ones are not), and every
// message goes to the candidate exchange. A message that no one listens for any more is dropped.
class AddressForwarder {
public:
    AddressForwarder(oneshot<presence::Addresses>::Sender start, mpsc<presence::Addresses>::Sender exchange);
    void forward(presence::Addresses message);

private:
    std::optional<oneshot<presence::Addresses>::Sender> start_;
    mpsc<presence::Addresses>::Sender exchange_;
};

// Runs the five branches beside the forwarder until every branch has ended. The branches borrow
// `ctx`; cancelling the race cancels them and it still ends only after them.
boost::asio::awaitable<void> connect_race(const RequestContext& ctx, RaceInputs in);

}  // namespace zanur::rendezvous::connect

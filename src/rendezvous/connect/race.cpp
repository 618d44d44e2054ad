#include "rendezvous/connect/race.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/waker.hpp"
#include "rendezvous/connect/branches.hpp"
#include "rendezvous/connect/exchange.hpp"
#include "rendezvous/connect/punch.hpp"
#include "rendezvous/connect/relay_branch.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;

AddressForwarder::AddressForwarder(oneshot<presence::Addresses>::Sender start,
                                   mpsc<presence::Addresses>::Sender exchange)
    : start_(std::move(start)), exchange_(std::move(exchange)) {}

void AddressForwarder::forward(presence::Addresses message) {
    if (message.punch_at_ms && start_) {
        (void)start_->send(message);
        start_.reset();
    }
    (void)exchange_.try_send(std::move(message));
}

asio::awaitable<void> connect_race(const RequestContext& ctx, RaceInputs in) {
    const auto ex = co_await asio::this_coro::executor;
    const bool udp_switch = in.punch_socket.has_value();
    auto [start_tx, start_rx] = oneshot<presence::Addresses>::channel();
    auto [exchange_tx, exchange_rx] = mpsc<presence::Addresses>::unbounded();
    AddressForwarder forwarder(std::move(start_tx), std::move(exchange_tx));

    Branches branches(ex);
    branches.spawn(exchange_candidates(udp_switch, ctx, in.lan_port, std::move(exchange_rx)));
    branches.spawn(attempt_lan_udp(std::move(in.lan.udp), ctx, in.connected, in.lan_udp));
    branches.spawn(attempt_lan_tcp(std::move(in.lan.listener), ctx, in.connected, in.lan_udp));
    branches.spawn(attempt_punch(std::move(in.punch_socket), ctx, std::move(in.controller_candidates), in.connected,
                                 std::move(start_rx)));
    branches.spawn(attempt_relay_grant(ctx, std::move(in.relay_grant), in.connected->subscribe(), udp_switch));

    // The forwarder is polled beside the join; once the service's channel is closed it only idles.
    Waker waker(ex);
    in.addresses.set_waker(waker.handle());
    bool addresses_open = true;
    co_await branches.join(waker, [&] {
        while (addresses_open) {
            auto got = in.addresses.try_recv();
            if (!got) {
                if (got.error() == RecvError::closed) addresses_open = false;
                break;
            }
            forwarder.forward(std::move(got).value());
        }
    });
}

}  // namespace zanur::rendezvous::connect

#include "rendezvous/connect/race.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/waker.hpp"
#include "rendezvous/connect/exchange.hpp"
#include "rendezvous/connect/punch.hpp"
#include "rendezvous/connect/relay_branch.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;

namespace {

constexpr int branch_count = 5;

struct Join {
    int ended = 0;
};

}  // namespace

asio::awaitable<void> connect_race(const RequestContext& ctx, RaceInputs in) {
    const auto ex = co_await asio::this_coro::executor;
    const bool udp_switch = in.punch_socket.has_value();
    auto [start_tx, start_rx] = oneshot<presence::Addresses>::channel();
    auto [exchange_tx, exchange_rx] = mpsc<presence::Addresses>::unbounded();
    std::optional<oneshot<presence::Addresses>::Sender> start_signal(std::move(start_tx));

    Waker waker(ex);
    auto join = std::make_shared<Join>();
    // Every branch runs on this request's executor and tells the join when it ends; the
    // context they borrow outlives them because the race waits for all five.
    auto ended = [join, wake = waker.handle()](std::exception_ptr) {
        ++join->ended;
        wake.notify();
    };
    asio::co_spawn(ex, exchange_candidates(udp_switch, ctx, in.lan_port, std::move(exchange_rx)), ended);
    asio::co_spawn(ex, attempt_lan_udp(std::move(in.lan.udp), ctx, in.connected, in.lan_udp), ended);
    asio::co_spawn(ex, attempt_lan_tcp(std::move(in.lan.listener), ctx, in.connected, in.lan_udp), ended);
    asio::co_spawn(ex,
                   attempt_punch(std::move(in.punch_socket), ctx, std::move(in.controller_candidates), in.connected,
                                 std::move(start_rx)),
                   ended);
    asio::co_spawn(ex, attempt_relay_grant(ctx, std::move(in.relay_grant), in.connected->subscribe(), udp_switch),
                   ended);

    // The forwarder: polled beside the join; once the service's channel is closed it only idles.
    in.addresses.set_waker(waker.handle());
    bool addresses_open = true;
    while (join->ended < branch_count) {
        while (addresses_open) {
            auto got = in.addresses.try_recv();
            if (!got) {
                if (got.error() == RecvError::closed) addresses_open = false;
                break;
            }
            if (got->punch_at_ms && start_signal) {
                (void)start_signal->send(*got);
                start_signal.reset();
            }
            (void)exchange_tx.try_send(std::move(got).value());
        }
        if (join->ended >= branch_count) break;
        co_await waker.wait();
    }
}

}  // namespace zanur::rendezvous::connect

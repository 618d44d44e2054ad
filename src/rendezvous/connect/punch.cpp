#include "rendezvous/connect/punch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "common/on_exit.hpp"
#include "common/waker.hpp"
#include "link/nat/punch_packet.hpp"
#include "link/nat/punched_socket.hpp"
#include "rendezvous/connect/quic_accept.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;

namespace {

void punch_failed(std::string_view reason) { setup_line(link::nat::attempt_failed_text(AttemptKind::UdpPunch, reason)); }

}  // namespace

asio::awaitable<void> punch_sender(std::vector<nat::SocketAddress> targets, std::chrono::milliseconds first_delay,
                                   std::chrono::milliseconds period, std::shared_ptr<asio::ip::udp::socket> socket,
                                   Bytes16 token, std::shared_ptr<ProbeSenderStop> stop) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (first_delay.count() > 0) {
        timer.expires_after(first_delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    const auto probe = link::nat::probe_packet(token);
    while (!stop->stopped) {
        for (const auto& target : targets) {
            boost::system::error_code ignored;
            socket->send_to(asio::buffer(probe), target, 0, ignored);
        }
        timer.expires_after(period);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> attempt_punch(std::optional<link::nat::ObservedSocket> punch_socket, const RequestContext& ctx,
                                    std::vector<nat::SocketAddress> candidates, SharedFlag connected,
                                    oneshot<presence::Addresses>::Receiver start) {
    if (!punch_socket) co_return;
    const auto ex = co_await asio::this_coro::executor;
    const auto signal_deadline = std::chrono::steady_clock::now() + ctx.grant_wait;
    Waker waker(ex);
    start.set_waker(waker.handle());
    std::optional<presence::Addresses> signal;
    for (;;) {
        auto got = start.try_recv();
        if (got) {
            signal = std::move(got).value();
            break;
        }
        if (got.error() == RecvError::closed || std::chrono::steady_clock::now() >= signal_deadline) break;
        co_await waker.wait_until(signal_deadline);
    }
    if (!signal || !signal->punch_at_ms) {
        if (!connected->get())
            punch_failed(log::in_language("pas de signal de départ du rendez-vous", "no start signal from the rendezvous"));
        co_return;
    }
    const std::int64_t now_ms = ctx.clock->now_ms();
    const auto first_delay = link::nat::punch_delay(*signal->punch_at_ms, now_ms);
    auto targets = nat::merge_candidates(candidates, signal->addrs);
    // Gated: the controller probes this path before QUIC, so only a sender that probed with the
    // request's token reaches QUIC, and a stranger who finds the public mapping cannot take the
    // request's connection. The token proves no password: until its session has authenticated
    // it, the peer gets only what the session's handshake needs, as on the direct port.
    auto endpoint = link::nat::punched_endpoint(
        ex, punch_socket->socket, ctx.session_id, true, attempt_send_window, true,
        link::open_server_transport_config(link::quic_options(attempt_send_window, true)), true);
    if (!endpoint) {
        punch_failed(endpoint.error());
        co_return;
    }
    auto stop = std::make_shared<ProbeSenderStop>();
    asio::co_spawn(ex, punch_sender(std::move(targets), first_delay, probe_period, punch_socket->socket,
                                    ctx.session_id, stop),
                   asio::detached);
    OnExit stop_probes([&stop] { stop->stopped = true; });  // also when the race is cancelled
    const auto deadline = std::chrono::steady_clock::now() + first_delay + ctx.relay_udp_limit;
    auto accepted = co_await accept_before(ctx.runtime, std::move(endpoint).value(), deadline,
                                           no_peer_text(log::in_language("perçage", "hole punching")));
    stop->stopped = true;
    if (!accepted) {
        punch_failed(accepted.error());
        co_return;
    }
    raise(connected);
    auto link_connection = std::move(accepted).value();
    std::string peer = peer_ip_text(*link_connection);
    report_connection(ctx, std::move(link_connection), std::move(peer), AttemptKind::UdpPunch, std::nullopt);
}

}  // namespace zanur::rendezvous::connect

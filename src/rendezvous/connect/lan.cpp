#include "rendezvous/connect/lan.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/on_exit.hpp"
#include "common/oneshot.hpp"
#include "common/waker.hpp"
#include "link/nat/punched_socket.hpp"
#include "rendezvous/connect/quic_accept.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

constexpr auto lan_tuple = asio::as_tuple(asio::use_awaitable);
constexpr int pair_tries = 8;

using Greeted = std::optional<std::pair<tcp::socket, tcp::endpoint>>;

asio::awaitable<void> greet_apart(std::shared_ptr<tcp::acceptor> listener, Greeting expected,
                                  oneshot<Greeted>::Sender out) {
    auto got = co_await accept_greeting(*listener, expected);
    (void)out.send(std::move(got));
}

// "a.b.c.d:port" or "[v6]:port".
std::string endpoint_text(const tcp::endpoint& e) {
    const auto ip = e.address();
    if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(e.port());
    return ip.to_string() + ":" + std::to_string(e.port());
}

}  // namespace

Greeting lan_greeting(const Bytes16& session_id) {
    Greeting g{};
    std::copy(lan_magic.begin(), lan_magic.end(), g.begin());
    std::copy(session_id.begin(), session_id.end(), g.begin() + lan_magic.size());
    return g;
}

Result<tcp::acceptor, boost::system::error_code> bind_listener(const asio::any_io_executor& ex, std::uint16_t port) {
    tcp::acceptor acceptor(ex);
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::any(), port);
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return err(ec);
    return acceptor;
}

LanSockets bind_pair(const asio::any_io_executor& ex, bool udp_paths) {
    LanSockets out;
    if (udp_paths) {
        for (int i = 0; i < pair_tries; ++i) {
            auto socket = std::make_shared<udp::socket>(ex);
            boost::system::error_code ec;
            socket->open(udp::v4(), ec);
            if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
            if (ec) break;
            const auto local = socket->local_endpoint(ec);
            if (ec) break;
            auto listener = bind_listener(ex, local.port());
            if (listener) {
                out.udp = std::move(socket);
                out.listener.emplace(std::move(listener).value());
                return out;
            }
        }
    }
    if (auto listener = bind_listener(ex, 0)) out.listener.emplace(std::move(listener).value());
    return out;
}

asio::awaitable<Greeted> accept_greeting(tcp::acceptor& listener, Greeting expected) {
    int failures = 0;
    for (;;) {
        tcp::endpoint peer;
        auto [accept_ec, socket] = co_await listener.async_accept(peer, lan_tuple);
        if (accept_ec) co_return std::nullopt;
        // The greeting has 2 seconds; the timer closes the connection, which ends the read.
        asio::steady_timer timer(socket.get_executor(), greeting_wait);
        timer.async_wait([&socket](boost::system::error_code ec) {
            if (ec) return;
            boost::system::error_code ignored;
            socket.close(ignored);
        });
        Greeting got{};
        auto [read_ec, n] = co_await asio::async_read(socket, asio::buffer(got), lan_tuple);
        timer.cancel();
        if (read_ec || n != got.size() || got != expected) {
            boost::system::error_code ignored;
            socket.close(ignored);
            if (++failures > greeting_failures_tolerated) co_return std::nullopt;
            continue;
        }
        auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(expected), lan_tuple);
        (void)written;
        if (write_ec) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        co_return std::make_pair(std::move(socket), peer);
    }
}

asio::awaitable<void> attempt_lan_tcp(std::optional<tcp::acceptor> listener, const RequestContext& ctx,
                                      SharedFlag connected, SharedFlag lan_udp) {
    if (!listener) co_return;
    // Shared with the greeting task, which may still be reading a connection when this attempt
    // ends (a cancelled race); the listener is closed on every way out, so that task's next
    // accept ends it.
    auto shared_listener = std::make_shared<tcp::acceptor>(std::move(*listener));
    OnExit close_listener([&shared_listener] {
        boost::system::error_code ignored;
        shared_listener->close(ignored);
    });
    const Greeting expected = lan_greeting(ctx.session_id);
    auto lan_udp_rx = lan_udp->subscribe();
    const auto deadline = std::chrono::steady_clock::now() + ctx.grant_wait;

    Waker waker(co_await asio::this_coro::executor);
    lan_udp_rx.set_waker(waker.handle());
    auto [tx, rx] = oneshot<Greeted>::channel();
    rx.set_waker(waker.handle());
    asio::co_spawn(co_await asio::this_coro::executor, greet_apart(shared_listener, expected, std::move(tx)),
                   asio::detached);
    bool stopping = false;
    Greeted greeted;
    for (;;) {
        auto got = rx.try_recv();
        if (got) {
            greeted = std::move(got).value();
            break;
        }
        if (got.error() == RecvError::closed) break;
        const bool udp_won = lan_udp_rx.get();
        if (!stopping && (udp_won || std::chrono::steady_clock::now() >= deadline)) {
            // Closing the listener (and with it the connection in its greeting) ends the
            // accept loop; its end is awaited because it works on the listener.
            stopping = true;
            boost::system::error_code ignored;
            shared_listener->close(ignored);
            continue;
        }
        if (stopping)
            co_await waker.wait();
        else
            co_await waker.wait_until(deadline);
    }
    if (stopping || !greeted) co_return;
    raise(connected);
    std::string peer = endpoint_text(greeted->second);
    report_connection(ctx, std::move(greeted->first), std::move(peer), AttemptKind::TcpLan, std::nullopt);
}

asio::awaitable<void> attempt_lan_udp(UdpSocketPtr socket, const RequestContext& ctx, SharedFlag connected,
                                      SharedFlag lan_udp) {
    if (!socket) co_return;
    const auto ex = co_await asio::this_coro::executor;
    // A controller on the LAN opens QUIC at once, without punch probes, so every sender reaches
    // QUIC here (probes are still answered). Who may take the session is settled by the session's
    // own handshake on the connection, as on the direct-connect listener, and until then a
    // sender gets only the credit that handshake needs.
    auto endpoint = link::nat::punched_endpoint(
        ex, std::move(socket), ctx.session_id, true, attempt_send_window, true,
        link::open_server_transport_config(link::quic_options(attempt_send_window, true)), false);
    if (!endpoint) co_return;
    const auto deadline = std::chrono::steady_clock::now() + ctx.grant_wait;
    auto accepted = co_await accept_before(ctx.runtime, std::move(endpoint).value(), deadline, no_peer_text("UDP LAN"));
    if (!accepted) co_return;
    raise(connected);
    raise(lan_udp);
    auto link_connection = std::move(accepted).value();
    std::string peer = peer_ip_text(*link_connection);
    report_connection(ctx, std::move(link_connection), std::move(peer), AttemptKind::UdpLan, std::nullopt);
}

}  // namespace zanur::rendezvous::connect

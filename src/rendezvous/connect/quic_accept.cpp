#include "rendezvous/connect/quic_accept.hpp"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/log.hpp"
#include "common/on_exit.hpp"
#include "common/oneshot.hpp"
#include "common/waker.hpp"
#include "link/quic_link.hpp"

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;
using QuicConn = std::shared_ptr<link::QuicConnection>;

namespace {

asio::awaitable<void> accept_one(link::QuicEndpoint endpoint, oneshot<std::optional<QuicConn>>::Sender out) {
    auto accepted = co_await endpoint.accept();
    (void)out.send(std::move(accepted));
}

}  // namespace

std::string no_peer_text(std::string_view label) {
    return std::string(label) + std::string(log::in_language(" : aucune connexion du pair", ": no connection from the peer"));
}

std::string peer_ip_text(const link::LinkConnection& connection) {
    const auto ip = connection.remote_addr().address();
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6()).to_string();
    return ip.to_string();
}

asio::awaitable<Result<std::shared_ptr<link::LinkConnection>, std::string>> accept_before(
    const asio::any_io_executor& runtime, link::QuicEndpoint endpoint, std::chrono::steady_clock::time_point deadline,
    std::string late_text) {
    Waker waker(co_await asio::this_coro::executor);
    auto [tx, rx] = oneshot<std::optional<QuicConn>>::channel();
    rx.set_waker(waker.handle());
    asio::co_spawn(co_await asio::this_coro::executor, accept_one(endpoint, std::move(tx)), asio::detached);
    // An endpoint that no link takes over is closed on every way out (a cancelled race too),
    // which ends the pending accept.
    bool handed_over = false;
    OnExit close_endpoint([&] {
        if (!handed_over) endpoint.close(0, {});
    });
    bool closed_by_deadline = false;
    std::optional<QuicConn> accepted;
    for (;;) {
        auto got = rx.try_recv();
        if (got) {
            accepted = std::move(got).value();
            break;
        }
        if (got.error() == RecvError::closed) break;
        if (!closed_by_deadline && std::chrono::steady_clock::now() >= deadline) {
            // Closing makes the pending accept end with nothing; its end is still awaited so
            // that no task outlives the step.
            closed_by_deadline = true;
            endpoint.close(0, {});
            continue;
        }
        if (closed_by_deadline)
            co_await waker.wait();
        else
            co_await waker.wait_until(deadline);
    }
    if (accepted && *accepted) {
        handed_over = true;
        auto shared_link = link::open_link(*accepted);
        co_return link::LinkConnection::from_quic(runtime, std::move(shared_link), std::move(endpoint),
                                                  attempt_send_window);
    }
    endpoint.close(0, {});
    if (closed_by_deadline) co_return err(std::move(late_text));
    co_return err(link::display_text(link::LinkError{link::Closed{link::close_code::internal_error, false}}));
}

}  // namespace zanur::rendezvous::connect

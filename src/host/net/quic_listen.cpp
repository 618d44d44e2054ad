#include "host/net/quic_listen.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "host/net/addresses.hpp"
#include "host/net/link_transport.hpp"
#include "host/net/tcp_transport.hpp"
#include "link/quic_link.hpp"

namespace zanur::host::net {

namespace asio = boost::asio;

std::optional<link::QuicListener> bind_direct_quic(const asio::any_io_executor& executor, std::uint16_t port,
                                                   bool loopback_only) {
    const auto address = loopback_only ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any();
    auto bound = link::bind_endpoint(executor, link::UdpEndpoint(address, port), direct_quic_send_window, true);
    if (!bound) return std::nullopt;
    return std::move(bound).value();
}

asio::awaitable<void> serve_direct(asio::any_io_executor ex, link::QuicListener listener, InboxSender inbox) {
    // Handshake failures stay inside the endpoint; accept ends only when the endpoint closes.
    while (auto quic = co_await listener.endpoint.accept()) {
        auto shared_link = link::spawn_link_task(ex, *quic);
        // The connection never owns the listener's endpoint: closing it leaves the listener up.
        auto connection = link::LinkConnection::from_quic(ex, shared_link, std::nullopt, listener.send_window);
        std::string label = ip_text(connection->remote_addr().address());
        auto transport = make_link_transport(ex, connection);
        if (!transport) continue;
        IncomingConnection c;
        c.link = std::move(connection);
        c.label = std::move(label);
        c.transport = std::move(transport);
        auto sent = co_await inbox.async_send(std::move(c));
        if (!sent) co_return;  // the engine is gone; the returned record closes its connection
    }
}

void close_endpoint_later(const asio::any_io_executor& executor, link::QuicListener listener,
                          std::chrono::milliseconds delay) {
    auto closing = [](link::QuicListener l, std::chrono::milliseconds d) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        co_await timer.async_wait(use_tuple);
        link::close_endpoint(l);
    };
    auto task = closing(std::move(listener), delay);
    asio::co_spawn(executor, std::move(task), asio::detached);
}

}  // namespace zanur::host::net

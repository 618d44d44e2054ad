#include "host/net/quic_listen.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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

namespace {

asio::awaitable<void> hand_over_when_heard(IncomingConnection c, InboxSender inbox, std::chrono::milliseconds wait) {
    (void)co_await first_bytes(*c.transport, Waker::clock::now() + wait);
    (void)co_await inbox.async_send(std::move(c));  // a closed inbox hands it back: dropped, it closes
}

}  // namespace

asio::awaitable<void> serve_direct(asio::any_io_executor ex, link::QuicListener listener, InboxSender inbox,
                                   std::chrono::milliseconds first_bytes_wait) {
    // Handshake failures stay inside the endpoint; accept ends only when the endpoint closes.
    while (auto quic = co_await listener.endpoint.accept()) {
        if (inbox.is_closed()) co_return;  // the engine is gone
        auto shared_link = link::open_link(*quic);
        // The connection never owns the listener's endpoint: closing it leaves the listener up.
        auto connection = link::LinkConnection::from_quic(ex, shared_link, std::nullopt, listener.send_window);
        std::string label = ip_text(connection->remote_addr().address());
        auto transport = make_link_transport(ex, connection);
        if (!transport) continue;
        IncomingConnection c;
        c.link = std::move(connection);
        c.label = std::move(label);
        c.transport = std::move(transport);
        // Each waits for its first bytes on its own, so that a silent one holds up no other.
        asio::co_spawn(ex, hand_over_when_heard(std::move(c), inbox, first_bytes_wait), asio::detached);
    }
}

void EndpointCloser::close() {
    if (!listener_) return;
    const auto listener = std::exchange(listener_, std::nullopt);
    if (runtime_stopped(runtime_)) listener->endpoint.close_stopped(0);
    else link::close_endpoint(*listener);
}

namespace {

// The I/O context under an executor of the runtime (directly or through a strand); none for
// other executors.
asio::io_context* io_context_of(const asio::any_io_executor& executor) {
    if (const auto* e = executor.target<asio::io_context::executor_type>()) return &e->context();
    if (const auto* s = executor.target<asio::strand<asio::io_context::executor_type>>())
        return &s->get_inner_executor().context();
    if (const auto* s = executor.target<asio::strand<asio::any_io_executor>>())
        return io_context_of(s->get_inner_executor());
    return nullptr;
}

}  // namespace

bool runtime_stopped(const asio::any_io_executor& executor) {
    auto* context = io_context_of(executor);
    return context && context->stopped() && !context->get_executor().running_in_this_thread();
}

void close_endpoint_later(EndpointCloser closer, std::chrono::milliseconds delay) {
    if (runtime_stopped(closer.runtime())) return;  // the closer, dropped here, closes at once
    // A runtime stopped during the delay drops this task and its closer with it.
    auto closing = [](EndpointCloser c, std::chrono::milliseconds d) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        co_await timer.async_wait(use_tuple);
        c.close();
    };
    const auto runtime = closer.runtime();
    auto task = closing(std::move(closer), delay);
    asio::co_spawn(runtime, std::move(task), asio::detached);
}

}  // namespace zanur::host::net

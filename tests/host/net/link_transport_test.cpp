// The session's stream over a QUIC link, on the direct endpoint over loopback: the wait for the
// client's first bytes ends when they reach the stream, whichever thread routes them and however
// long after the connection told its waiters of the datagram that brought them. The test holds the
// link's routing on a thread of its own (a consumer of another channel that waits), as a routing
// thread held up by the system would be, so that what the client sends meanwhile waits in the
// connection, told but not routed.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "fixtures/eventually.hpp"
#include "host/engine_fixture.hpp"
#include "host/net/link_client_support.hpp"
#include "host/net/link_transport.hpp"
#include "host/net/quic_listen.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The host side: the direct endpoint, and the session's stream of the connection it accepted.
struct HostSide {
    // Stopped first: a wait still under way when a test fails must not outlive the stream.
    ~HostSide() { runtime.stop(); }

    Runtime runtime;
    std::optional<link::QuicListener> listener = host::net::bind_direct_quic(runtime.context().get_executor(), 0, true);
    std::shared_ptr<link::LinkConnection> connection;
    std::unique_ptr<host::net::ByteTransport> transport;

    std::uint16_t port() const { return link::endpoint_port(*listener); }
    void accept() {
        auto take = [l = *listener]() -> asio::awaitable<std::optional<std::shared_ptr<link::QuicConnection>>> {
            co_return co_await l.endpoint.accept();
        };
        auto accepted = test::await_on(runtime, take, 20s);
        ASSERT_TRUE(accepted);
        const auto ex = runtime.context().get_executor();
        connection = link::LinkConnection::from_quic(ex, link::open_link(*accepted), std::nullopt, listener->send_window);
        transport = host::net::make_link_transport(ex, connection);
        ASSERT_TRUE(transport);
    }
    link::QuicLink& link() const { return *connection->shared()->link; }
};

TEST(LinkTransport, TheWaitForFirstBytesEndsWhenTheyAreRoutedAfterTheConnectionToldItsWaiters) {
    HostSide host;
    ASSERT_TRUE(host.listener);
    test::LinkClient client(host.port());
    host.accept();
    ASSERT_TRUE(client.send(2, "x"));  // waits in its channel's queue: nobody reads channel 2
    test::RoutingHeld held(host.link(), 2);
    ASSERT_TRUE(held.held());

    // The wait begins before the first bytes come; it would end only at its deadline unless the
    // bytes' routing wakes it.
    std::atomic<bool> waiting{false};
    auto wait = [&]() -> asio::awaitable<bool> {
        waiting = true;  // nothing suspends between this and the wait's first look
        co_return co_await host::net::first_bytes(*host.transport, Waker::clock::now() + 60s);
    };
    auto heard = asio::co_spawn(host.runtime.context(), wait, asio::use_future);
    ASSERT_TRUE(test::eventually([&] { return waiting.load(); }));
    ASSERT_TRUE(client.send(6, std::string("\x00\x00\x00\x01", 4)));
    EXPECT_EQ(heard.wait_for(0s), std::future_status::timeout) << "the bytes reached the stream while routing was held";

    held.release();
    ASSERT_EQ(heard.wait_for(20s), std::future_status::ready) << "the bytes' routing did not end the wait";
    EXPECT_TRUE(heard.get());
}

}  // namespace
}  // namespace zanur

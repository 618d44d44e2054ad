// The TCP connect over a loopback listener: names and literals, refusals in plain words, and the
// limit that closes a half-open exchange.
#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async_support.hpp"
#include "net-client/tcp_connect.hpp"

namespace zanur::net_client {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A port on which nothing listens: bound once and closed again.
std::uint16_t closed_port(asio::io_context& io) {
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    return port;
}

// "localhost" may name ::1 first, where nothing listens: the next address is tried.
TEST(ConnectTcp, ReachesTheListenerByLiteralAndByName) {
    asio::io_context io;
    tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = listener.local_endpoint().port();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const auto outcome = test::run_coro(io, [&]() -> asio::awaitable<std::pair<ConnectFailure, bool>> {
            tcp::resolver resolver(io);
            tcp::socket socket(io);
            const auto failure = co_await connect_tcp(resolver, socket, host, port);
            const bool to_listener = socket.is_open() && socket.remote_endpoint().port() == port;
            co_return std::pair{failure, to_listener};
        });
        EXPECT_FALSE(outcome.first.ec) << host << ": " << outcome.first.ec.message();
        EXPECT_TRUE(outcome.second) << host;
        tcp::socket accepted(io);
        listener.accept(accepted);
    }
}

TEST(ConnectTcp, FailuresAreNamedInPlainWords) {
    asio::io_context io;
    const auto port = closed_port(io);
    const auto refused = test::run_coro(io, [&]() -> asio::awaitable<ConnectFailure> {
        tcp::resolver resolver(io);
        tcp::socket socket(io);
        co_return co_await connect_tcp(resolver, socket, "127.0.0.1", port);
    });
    EXPECT_FALSE(refused.no_address);
    EXPECT_EQ(io_category_text(refused.ec), "connection refused");

    EXPECT_EQ(io_category_text(asio::error::timed_out), "timed out");
    EXPECT_EQ(io_category_text(asio::error::eof), "unexpected end of file");
    EXPECT_EQ(io_category_text(asio::error::operation_aborted), "interrupted");
    EXPECT_EQ(io_category_text(asio::error::no_buffer_space), "uncategorized error");
}

TEST(ConnectDeadline, FiresOnceUnlessDisarmed) {
    asio::io_context io;
    int fired = 0;
    {
        Deadline passes(io.get_executor(), 1ms, [&] { ++fired; });
        Deadline disarmed(io.get_executor(), 1ms, [&] { fired += 100; });
        disarmed.disarm();
        io.run_for(2s);
        EXPECT_TRUE(passes.expired());
        EXPECT_FALSE(disarmed.expired());
    }
    EXPECT_EQ(fired, 1);

    // Dropped before its time: nothing runs.
    io.restart();
    { Deadline dropped(io.get_executor(), 1ms, [&] { fired += 10; }); }
    io.run_for(50ms);
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace zanur::net_client

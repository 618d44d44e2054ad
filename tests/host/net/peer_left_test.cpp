// Whether a transport's peer has left, as the engine asks it of a connection that waited for its
// turn, and as the engine's watch over every waiting connection reads it: over a real loopback TCP
// connection (the peer silent, speaking, shutting its side down with bytes unread, closing,
// resetting) and over the WebSocket bridge's pipe.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "host/net/hangup_watch.hpp"
#include "host/net/tcp_transport.hpp"
#include "host/web/pipe.hpp"

namespace zanur::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

// Polls for a moment: the peer's FIN or reset crosses loopback asynchronously.
bool becomes(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(PeerLeft, ATcpPeerHasLeftOnceItsSideHasEnded) {
    struct Case {
        const char* what;
        std::function<void(tcp::socket&)> peer_does;
        bool left;
    };
    const Case cases[] = {
        {"silent", [](tcp::socket&) {}, false},
        {"sent its hello", [](tcp::socket& s) { asio::write(s, asio::buffer("\0hello", 6)); }, false},
        {"sent its hello and shut its side down",
         [](tcp::socket& s) {
             asio::write(s, asio::buffer("\0hello", 6));
             s.shutdown(tcp::socket::shutdown_send);
         },
         true},
        {"closed", [](tcp::socket& s) { s.close(); }, true},
        {"reset",
         [](tcp::socket& s) {
             s.set_option(asio::socket_base::linger(true, 0));
             s.close();
         },
         true},
    };
    // One watch over every case's connection, as the engine keeps over those that wait, reads in one
    // call the same ends as each connection's own look.
    host::net::HangupWatch watch;
    asio::io_context ctx;
    std::vector<std::unique_ptr<host::net::ByteTransport>> transports;
    std::vector<tcp::socket> peers;
    std::set<std::uint64_t> left;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket& peer = peers.emplace_back(ctx);
        peer.connect(acceptor.local_endpoint());
        auto& transport = transports.emplace_back(host::net::make_tcp_transport(acceptor.accept()));
        watch.watch(transports.size() - 1, *transport);
        c.peer_does(peer);
        if (c.left) {
            left.insert(transports.size() - 1);
            EXPECT_TRUE(becomes([&] { return transport->peer_left(); }));
        } else {
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(transport->peer_left());
        }
    }
    const auto heard = watch.left();
    EXPECT_EQ(std::set<std::uint64_t>(heard.begin(), heard.end()), left);
    EXPECT_EQ(heard.size(), left.size()) << "each once";
    // Forgotten, a connection is no longer read; the others still are, until they too are.
    watch.forget(*left.begin());
    EXPECT_EQ(watch.left().size(), left.size() - 1);
}

TEST(PeerLeft, AWebSocketsPipeHasLeftOnceTheBridgeEndedItsSide) {
    auto [bridge, engine] = host::web::make_pipe();
    host::net::HangupWatch watch;
    watch.watch(7, *engine);
    EXPECT_FALSE(engine->peer_left());
    EXPECT_TRUE(watch.left().empty());
    bridge->shutdown_send();
    EXPECT_TRUE(engine->peer_left());
    EXPECT_EQ(watch.left(), (std::vector<std::uint64_t>{7}));
}

}  // namespace
}  // namespace zanur::test

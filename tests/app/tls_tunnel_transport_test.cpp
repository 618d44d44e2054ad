// The relay's TLS tunnel as the session's carrier: what it tells of its controller's end, and that
// telling it loses none of the bytes that came before the end.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "app/tls_tunnel_transport.hpp"
#include "fixtures/eventually.hpp"
#include "host/net/hangup_watch.hpp"
#include "link/self_signed.hpp"
#include "rendezvous/connect/tls_tunnel.hpp"

namespace zanur::app {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

// A controller's hello as the relay carries it (its bytes matter only for their count here).
const std::string hello(70, 'h');

// A controller that leaves through the relay ends the TCP connection under the tunnel, whatever
// records it sent before: the tunnel says its peer left, as a direct TCP connection does, so that
// the look before a session starts and the waiting line's watch see a relayed controller go.
TEST(TlsTunnelTransport, TheRelaysEndOfTheConnectionIsThePeerLeaving) {
    asio::io_context ctx;
    tcp::acceptor acceptor(ctx, {asio::ip::address_v4::loopback(), 0});
    tcp::socket relay(ctx);
    relay.connect(acceptor.local_endpoint());
    asio::ssl::context tls(asio::ssl::context::tls_client);
    auto transport = make_tls_tunnel_transport(rendezvous::connect::make_tunnel(acceptor.accept(), tls));
    asio::write(relay, asio::buffer(std::string("a record's bytes")));
    EXPECT_FALSE(transport->peer_left()) << "bytes alone are no end";
    EXPECT_GE(transport->hangup_handle(), 0) << "watched in the readiness set like a TCP connection";
    relay.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(test::eventually([&] { return transport->peer_left(); }, 5s));
}

// The relay's side of a paired tunnel, in plain OpenSSL over its socket, so that each of its TLS
// records leaves when the test says: the host's tunnel is the TLS client, as in a real pairing.
class RelaySide {
public:
    RelaySide() {
        const auto made = link::make_self_signed("relay.test");
        if (!made) return;
        tls_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_ASN1(tls_, static_cast<int>(made->certificate_der.size()),
                                     made->certificate_der.data());
        const unsigned char* der = made->private_key_der.data();
        EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(made->private_key_der.size()));
        SSL_CTX_use_PrivateKey(tls_, key);
        EVP_PKEY_free(key);
        // No session tickets: the relay's first records after the handshake are the controller's.
        SSL_CTX_set_num_tickets(tls_, 0);
        tcp::acceptor acceptor(ctx_, {asio::ip::address_v4::loopback(), 0});
        tcp::socket host_end(ctx_);
        host_end.connect(acceptor.local_endpoint());
        socket_.emplace(acceptor.accept());
        ssl_ = SSL_new(tls_);
        SSL_set_fd(ssl_, socket_->native_handle());
        std::thread accepting([this] { accepted_ = SSL_accept(ssl_) == 1; });
        tunnel_ = rendezvous::connect::make_tunnel(std::move(host_end), client_tls_);
        boost::system::error_code ec;
        tunnel_->stream.handshake(asio::ssl::stream_base::client, ec);
        accepting.join();
        handshaken_ = !ec && accepted_;
    }
    ~RelaySide() {
        if (ssl_) SSL_free(ssl_);
        if (tls_) SSL_CTX_free(tls_);
    }
    RelaySide(const RelaySide&) = delete;
    RelaySide& operator=(const RelaySide&) = delete;

    bool ok() const { return handshaken_; }
    // Where the host's tunnel does its asynchronous work.
    asio::io_context& io() { return ctx_; }
    // The host's end, as the tunnel set-up hands it over once paired.
    rendezvous::connect::TlsTunnelPtr take_tunnel() { return std::move(tunnel_); }

    void send(const std::string& bytes) {
        ASSERT_EQ(SSL_write(ssl_, bytes.data(), int(bytes.size())), int(bytes.size()));
    }
    // The relay passes the controller's end on as a close_notify alone: the TCP connection stays.
    void close_notify() { ASSERT_GE(SSL_shutdown(ssl_), 0); }
    void tcp_end() { socket_->shutdown(tcp::socket::shutdown_send); }
    // Bytes that have reached the host's socket and that nobody has read from it yet.
    static std::size_t unread(int handle) {
        int n = 0;
        ::ioctl(handle, FIONREAD, &n);
        return std::size_t(n);
    }

private:
    asio::io_context ctx_;
    asio::ssl::context client_tls_{asio::ssl::context::tls_client};
    SSL_CTX* tls_ = nullptr;
    SSL* ssl_ = nullptr;
    std::optional<tcp::socket> socket_;
    rendezvous::connect::TlsTunnelPtr tunnel_;
    bool accepted_ = false;
    bool handshaken_ = false;
};

// What the session's reads get from the transport until its end (or an error, or `limit` bytes),
// the transport's work done on `io`.
std::string read_to_end(asio::io_context& io, host::net::ByteTransport& transport, std::size_t limit = 1'000) {
    auto done = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::string> {
            std::string got;
            std::vector<std::uint8_t> chunk(16);  // small reads: held bytes come out in order
            while (got.size() < limit) {
                auto n = co_await transport.read_some(chunk);
                if (!n || *n == 0) break;
                got.append(chunk.begin(), chunk.begin() + std::ptrdiff_t(*n));
            }
            co_return got;
        },
        asio::use_future);
    io.restart();
    io.run();
    return done.get();
}

// The session reads `n` bytes, as it reads the hello before its last look.
std::string read_exactly(asio::io_context& io, host::net::ByteTransport& transport, std::size_t n) {
    return read_to_end(io, transport, n);
}

// The look before the host answers a relayed controller's hello sees an end that has arrived, as
// the end of the TCP connection under TLS or as a close_notify alone, wherever it waits: in the
// kernel, or read with the hello into OpenSSL's buffer. What came before the end is read as it
// came, bytes behind the hello included, and then the end.
TEST(TlsTunnelTransport, AnEndThatHasArrivedIsSeenAndNothingBeforeItIsLost) {
    struct Case {
        const char* what;
        std::function<void(RelaySide&)> relay_does;  // after the hello
        bool read_first;                             // the session has read the hello before the end came
        bool tcp;                                    // the end is the TCP connection's
        bool left;
        std::string after_hello;  // what the session reads after the hello, before the end
    };
    const Case cases[] = {
        {"the hello alone", [](RelaySide&) {}, true, false, false, ""},
        {"a close_notify behind the read hello", [](RelaySide& r) { r.close_notify(); }, true, false, true, ""},
        {"a close_notify that came with the hello, read into OpenSSL's buffer with it",
         [](RelaySide& r) { r.close_notify(); }, false, false, true, ""},
        {"bytes behind the hello, then a close_notify",
         [](RelaySide& r) {
             r.send("behind");
             r.close_notify();
         },
         true, false, true, "behind"},
        {"the TCP end behind the read hello", [](RelaySide& r) { r.tcp_end(); }, true, true, true, ""},
        {"bytes behind the hello, then the TCP end",
         [](RelaySide& r) {
             r.send("behind");
             r.tcp_end();
         },
         true, true, true, "behind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RelaySide relay;
        ASSERT_TRUE(relay.ok());
        auto transport = make_tls_tunnel_transport(relay.take_tunnel());
        const int handle = transport->hangup_handle();
        relay.send(hello);
        if (c.read_first) {
            ASSERT_EQ(read_exactly(relay.io(), *transport, hello.size()), hello);
            c.relay_does(relay);
            // Everything the relay sent has reached the host's socket, unread.
            ASSERT_TRUE(test::eventually(
                [&] {
                    if (!c.left) return true;
                    return c.tcp ? host::net::hung_up(handle) : RelaySide::unread(handle) > c.after_hello.size();
                },
                5s));
        } else {
            c.relay_does(relay);
            // The hello and the end wait together in the socket; the session's read of the hello
            // takes both into OpenSSL's buffer.
            ASSERT_TRUE(test::eventually([&] { return RelaySide::unread(handle) > hello.size() + 40; }, 5s));
            ASSERT_EQ(read_exactly(relay.io(), *transport, hello.size()), hello);
            ASSERT_EQ(RelaySide::unread(handle), 0u);
        }
        EXPECT_EQ(transport->peer_left(), c.left);
        EXPECT_EQ(transport->peer_left(), c.left) << "asked again";
        if (c.left) {
            EXPECT_EQ(read_to_end(relay.io(), *transport), c.after_hello) << "then the end";
        }
    }
}

// A controller that gives up while it waits for a place sends nothing more: the host's look takes
// in its hello, and the session that starts later reads it all the same.
TEST(TlsTunnelTransport, AHelloALookTookInIsReadByTheSession) {
    RelaySide relay;
    ASSERT_TRUE(relay.ok());
    auto transport = make_tls_tunnel_transport(relay.take_tunnel());
    relay.send(hello);
    ASSERT_TRUE(test::eventually([&] { return RelaySide::unread(transport->hangup_handle()) > 0; }, 5s));
    EXPECT_FALSE(transport->peer_left());
    EXPECT_EQ(RelaySide::unread(transport->hangup_handle()), 0u) << "the look read what had come";
    relay.send("more");
    relay.close_notify();
    EXPECT_EQ(read_to_end(relay.io(), *transport), hello + "more");
}

// The engine's watch over waiting connections hears of a relayed controller that left while it
// waited, by a close_notify alone as by the TCP end, without a look at each connection between
// arrivals: the watch wakes a tunnel as its bytes arrive, and the tunnel looks at them. One whose
// controller stays is never reported, however many bytes it sent.
TEST(TlsTunnelTransport, TheWaitingLinesWatchHearsARelayedControllerLeave) {
    enum class Then { stays, sends_more, close_notify, tcp_end };
    const struct {
        const char* what;
        Then then;
    } cases[] = {{"stays", Then::stays},
                 {"sends more", Then::sends_more},
                 {"close_notify", Then::close_notify},
                 {"TCP end", Then::tcp_end}};
    host::net::HangupWatch watch;
    std::vector<std::unique_ptr<RelaySide>> relays;
    std::vector<std::unique_ptr<host::net::ByteTransport>> transports;
    std::vector<std::uint64_t> expected;
    for (std::uint64_t id = 0; id < std::size(cases); ++id) {
        auto& relay = *relays.emplace_back(std::make_unique<RelaySide>());
        ASSERT_TRUE(relay.ok());
        auto& transport = *transports.emplace_back(make_tls_tunnel_transport(relay.take_tunnel()));
        relay.send(hello);
        watch.watch(id, transport);
    }
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(watch.left().empty()) << "none left yet";
    for (std::uint64_t id = 0; id < std::size(cases); ++id) {
        switch (cases[id].then) {
            case Then::stays: break;
            case Then::sends_more: relays[id]->send("more"); break;
            case Then::close_notify:
                relays[id]->close_notify();
                expected.push_back(id);
                break;
            case Then::tcp_end:
                relays[id]->tcp_end();
                expected.push_back(id);
                break;
        }
    }
    std::vector<std::uint64_t> left;
    EXPECT_TRUE(test::eventually(
        [&] {
            left = watch.left();
            std::sort(left.begin(), left.end());
            return left == expected;
        },
        5s));
    EXPECT_EQ(left, expected);
    left = watch.left();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected) << "said again until forgotten";
    watch.forget(2);
    EXPECT_EQ(watch.left(), std::vector<std::uint64_t>{3});
    // The one that stayed, and the one that sent more, still have every byte for their sessions.
    relays[0]->close_notify();
    relays[1]->close_notify();
    watch.clear();
    EXPECT_EQ(read_to_end(relays[0]->io(), *transports[0]), hello);
    EXPECT_EQ(read_to_end(relays[1]->io(), *transports[1]), hello + "more");
}

}  // namespace
}  // namespace zanur::app

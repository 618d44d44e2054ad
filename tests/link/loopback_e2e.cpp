// The link between two endpoints of our own on loopback: handshake and binding, the channel
// wire format, refusals of unknown and duplicate channels, graceful close, idle timeout and
// keep-alive.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

#include "fixtures/eventually.hpp"
#include "link/asio_udp_socket.hpp"
#include "link/link_support.hpp"

namespace zanur::link::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The server side wrapped as the host does it, with a recording sink.
struct HostSide {
    explicit HostSide(LoopbackPair& pair, bool attach = true) {
        auto ex = pair.rt.context().get_executor();
        link = open_link(pair.server_conn);
        conn = LinkConnection::from_quic(ex, link, std::nullopt, std::nullopt);
        if (attach) {
            EXPECT_TRUE(conn->notify(sink));
        }
    }
    std::shared_ptr<QuicLink> link;
    std::shared_ptr<LinkConnection> conn;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// Raw stream operations of the client side, as a peer speaks the wire format.
struct PeerSide {
    explicit PeerSide(LoopbackPair& p) : pair(p), link(open_link(p.client_conn)) {}

    Result<void, LinkError> send(std::uint8_t channel, const std::string& text) {
        auto message = shared_text(text);
        return run(pair.rt, [this, channel, message]() -> asio::awaitable<Result<void, LinkError>> {
            co_return co_await send_kind(*link, channel, message);
        });
    }
    void finish(std::uint8_t channel) {
        (void)run(pair.rt, [this, channel]() -> asio::awaitable<Result<void, LinkError>> {
            co_return co_await finish_kind(*link, channel);
        });
    }
    // Everything that arrives on `channel` until its end or the connection's end.
    std::string read_all(std::uint8_t channel, bool* ended = nullptr) {
        return run(pair.rt, [this, channel, ended]() -> asio::awaitable<std::string> {
            std::string out;
            for (;;) {
                auto item = co_await recv_kind(*link, channel);
                if (!item || !item->chunk) {
                    if (ended) *ended = item.ok();
                    co_return out;
                }
                out.append(item->chunk->begin(), item->chunk->end());
            }
        });
    }
    LinkError closed() {
        return run(pair.rt, [this]() -> asio::awaitable<LinkError> { co_return co_await wait_closed(*pair.client_conn); });
    }

    LoopbackPair& pair;
    std::shared_ptr<QuicLink> link;
};

// Whether the other side acknowledged everything written on the connection (within a generous limit).
bool acknowledged(const QuicConnection& conn) {
    return zanur::test::eventually([&] { return conn.delivery().complete; });
}

bool closed_with(const LinkError& e, std::uint16_t code, bool by_peer) {
    const auto* c = std::get_if<Closed>(&e);
    return c && c->code == code && c->by_peer == by_peer;
}

TEST(LinkLoopback, BothSidesExportTheSameBinding) {
    LoopbackPair pair;
    HostSide host(pair);
    auto binding = host.conn->export_binding();
    ASSERT_TRUE(binding);
    std::array<std::uint8_t, 32> peer{};
    const std::string label(binding_exporter_label);
    ASSERT_TRUE(pair.client_conn->export_keying_material(
        peer, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), {}));
    EXPECT_EQ(*binding, peer);
    EXPECT_NE(*binding, (std::array<std::uint8_t, 32>{}));
    EXPECT_EQ(host.conn->remote_addr(), *pair.client->local_address());
    EXPECT_FALSE(host.conn->close_reason_text());
}

TEST(LinkLoopback, ChannelBytesFrameEachDirection) {
    LoopbackPair pair;
    HostSide host(pair);
    PeerSide peer(pair);
    // A first chunk holding only the channel byte gives no data event.
    ASSERT_TRUE(peer.send(6, "\x06"));
    ASSERT_TRUE(peer.send(6, "hello"));
    peer.finish(6);
    ASSERT_TRUE(host.sink->wait_for([](auto& ev) { return std::find(ev.begin(), ev.end(), bytes({2, 0})) != ev.end(); }));
    EXPECT_EQ(host.sink->data_of(0), "hello");
    for (const auto& e : host.sink->events()) EXPECT_FALSE(e.size() == 2 && e[0] == 1) << "empty data event";

    // What the peer sends on the image channel never reaches the session; its end still does.
    ASSERT_TRUE(peer.send(4, "\x04unauthenticated"));
    peer.finish(4);
    ASSERT_TRUE(host.sink->wait_for([](auto& ev) { return std::find(ev.begin(), ev.end(), bytes({2, 1})) != ev.end(); }));
    EXPECT_EQ(host.sink->data_of(1), "");

    // The host's messages go out back to back behind the channel byte, then the close.
    EXPECT_TRUE(host.conn->send_on_channel(1, shared_text("ab")));
    EXPECT_TRUE(host.conn->send_on_channel(1, shared_text("cd")));
    EXPECT_TRUE(host.conn->send_on_channel(0, shared_text("session")));
    host.conn->close(close_code::normal_close);
    bool ended = false;
    EXPECT_EQ(peer.read_all(4, &ended), "\x04" "abcd");
    EXPECT_TRUE(ended);
    EXPECT_EQ(peer.read_all(6, &ended), "\x06" "session");
    EXPECT_TRUE(ended);
    EXPECT_TRUE(closed_with(peer.closed(), close_code::normal_close, true));
    // Local closes read as INTERNAL_ERROR by this side.
    ASSERT_TRUE(host.sink->wait_for([](auto& ev) { return !ev.empty() && ev.back()[0] == 6; }));
    EXPECT_EQ(host.sink->events().back(), bytes({6, 0x08, 0x03, 0}));
    EXPECT_EQ(host.conn->close_reason_text(), "fermée localement");
}

// Chunks that came before the sink was registered (more than the channel's queue holds, so
// some wait in the stream) reach it first, then the later ones, all in order.
TEST(LinkLoopback, WhatArrivesBeforeTheSinkReachesItFirst) {
    LoopbackPair pair;
    HostSide host(pair, false);
    PeerSide peer(pair);
    std::string expected;
    auto send = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string piece = "<" + std::to_string(i) + ">";
            ASSERT_TRUE(peer.send(6, i == 0 ? "\x06" + piece : piece));
            expected += piece;
        }
    };
    send(0, 3 * static_cast<int>(recv_queue_capacity));
    // Until the host has taken in everything sent so far (the channel byte too).
    while (pair.client_conn->delivery().acknowledged < expected.size() + 1) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(host.conn->notify(host.sink));
    send(3 * static_cast<int>(recv_queue_capacity), 4 * static_cast<int>(recv_queue_capacity));
    peer.finish(6);
    ASSERT_TRUE(host.sink->wait_for([](auto& ev) { return std::find(ev.begin(), ev.end(), bytes({2, 0})) != ev.end(); }));
    EXPECT_EQ(host.sink->data_of(0), expected);
}

TEST(LinkLoopback, RefusedStreamsCloseTheConnection) {
    struct Case {
        std::vector<std::pair<std::uint8_t, bool>> streams;  // channel byte, finished
        std::uint16_t code;
    };
    const Case cases[] = {
        {{{11, false}}, close_code::unknown_channel},
        {{{255, false}}, close_code::unknown_channel},
        {{{6, true}, {6, false}}, close_code::stream_duplicate},  // also after the first ended
        {{{10, false}, {10, false}}, close_code::stream_duplicate},
    };
    for (const auto& c : cases) {
        LoopbackPair pair;
        HostSide host(pair);
        PeerSide peer(pair);
        for (std::size_t i = 0; i < c.streams.size(); ++i) {
            const auto [channel, finished] = c.streams[i];
            // A fresh link per stream, so each stream is a new one on the wire.
            PeerSide one(pair);
            ASSERT_TRUE(one.send(channel, std::string(1, static_cast<char>(channel)) + "x"));
            if (finished) one.finish(channel);
            // The host has the stream once it acknowledged it: the next one comes after it.
            if (i + 1 < c.streams.size()) {
                ASSERT_TRUE(acknowledged(*pair.client_conn));
            }
        }
        EXPECT_TRUE(closed_with(peer.closed(), c.code, true)) << display_text(peer.closed());
        ASSERT_TRUE(host.sink->wait_for([](auto& ev) { return !ev.empty() && ev.back()[0] == 6; }));
        EXPECT_EQ(host.sink->events().back(), bytes({6, 0x08, 0x03, 0}));
    }
}

TEST(LinkLoopback, AStreamEndedBeforeItsFirstByteLeavesTheChannelFree) {
    LoopbackPair pair;
    HostSide host(pair);
    {
        PeerSide empty(pair);
        auto id = pair.client_conn->open_stream();
        ASSERT_TRUE(id);
        ASSERT_TRUE(pair.client_conn->finish(*id));
        ASSERT_TRUE(acknowledged(*pair.client_conn));
    }
    PeerSide peer(pair);
    ASSERT_TRUE(peer.send(6, "\x06" "after"));
    ASSERT_TRUE(host.sink->wait_for([](auto& ev) { return data_in(ev, 0) == "after"; }));
    EXPECT_FALSE(pair.client_conn->end());
}

TEST(LinkLoopback, CloseWithNothingSentClosesAtOnce) {
    LoopbackPair pair;
    HostSide host(pair);
    PeerSide peer(pair);
    host.conn->close(0x0303);
    EXPECT_TRUE(closed_with(peer.closed(), 0x0303, true));
}

TEST(LinkLoopback, IdleConnectionTimesOut) {
    auto client = test_transport();
    client->max_idle_timeout = 600ms;  // the smaller of both sides' applies
    client->keep_alive_interval.reset();
    auto server = test_transport();
    server->keep_alive_interval.reset();
    LoopbackPair pair(server, client);
    HostSide host(pair);
    ASSERT_TRUE(host.sink->wait_for([](auto& ev) { return !ev.empty() && ev.back()[0] == 6; }));
    const std::string text = "erreur de transport : timed out";
    Event expected = bytes({6, 0, 0, 1});
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(host.sink->events().back(), expected);
    EXPECT_EQ(host.conn->close_reason_text(), "délai d'inactivité QUIC dépassé (plus aucun paquet du pair)");
}

// How the keep-alive spaces its packets against the idle timeout is checked on a clock of its own
// (quic_core_test.cpp); here a generous margin: a packet every 150 ms against a 2 s timeout.
TEST(LinkLoopback, KeepAliveHoldsAnIdleConnection) {
    auto client = test_transport();
    client->max_idle_timeout = 2s;
    client->keep_alive_interval.reset();
    auto server = test_transport();
    server->keep_alive_interval = 150ms;
    LoopbackPair pair(server, client);
    std::this_thread::sleep_for(4s);
    EXPECT_FALSE(pair.client_conn->end());
    EXPECT_FALSE(pair.server_conn->end());
}

TEST(LinkLoopback, AClientFollowsTheRetryOfAServerThatValidatesEveryAddress) {
    auto server = test_transport();
    server->accept.unvalidated = 0;
    LoopbackPair pair(server);
    EXPECT_TRUE(pair.server_conn->handshake_completed());
    EXPECT_FALSE(pair.client_conn->end());
}

TEST(LinkLoopback, WrongAlpnFailsTheHandshake) {
    Runtime rt;
    const UdpEndpoint loopback(asio::ip::address_v4::loopback(), 0);
    auto server = QuicEndpoint::bind_server(rt.context().get_executor(), loopback, quic_options(std::nullopt, false));
    ASSERT_TRUE(server);
    auto socket = AsioUdpSocket::bind(rt.context().get_executor(), loopback);
    ASSERT_TRUE(socket);
    QuicOptions other = quic_options(std::nullopt, false);
    other.alpn = "h3";
    auto client = QuicEndpoint::make(rt.context().get_executor(), *socket, false, other);
    ASSERT_TRUE(client);
    const UdpEndpoint target = *server->local_address();
    auto result = run(rt, [&]() -> asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> {
        co_return co_await client->connect(target, "anything");
    });
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<Transport>(result.error())) << display_text(result.error());
}

TEST(LinkLoopback, ClientOnlyEndpointRefusesIncomingConnections) {
    Runtime rt;
    const UdpEndpoint loopback(asio::ip::address_v4::loopback(), 0);
    auto short_idle = test_transport();
    short_idle->max_idle_timeout = 500ms;
    auto s1 = AsioUdpSocket::bind(rt.context().get_executor(), loopback);
    auto s2 = AsioUdpSocket::bind(rt.context().get_executor(), loopback);
    ASSERT_TRUE(s1 && s2);
    auto quiet = QuicEndpoint::make(rt.context().get_executor(), *s1, false, quic_options(std::nullopt, false));
    auto caller =
        QuicEndpoint::make(rt.context().get_executor(), *s2, false, quic_options(std::nullopt, false), short_idle);
    ASSERT_TRUE(quiet && caller);
    EXPECT_TRUE(quiet->certificate_der().empty());
    const UdpEndpoint target = *quiet->local_address();
    auto result = run(rt, [&]() -> asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> {
        co_return co_await caller->connect(target, std::string(link_server_name));
    });
    EXPECT_FALSE(result);
}

TEST(LinkLoopback, EndpointCloseEndsItsConnectionsWithTheCode) {
    LoopbackPair pair;
    PeerSide peer(pair);
    pair.server->close(0x0804, {});
    EXPECT_TRUE(closed_with(peer.closed(), 0x0804, true));
    auto none = run(pair.rt, [&]() -> asio::awaitable<bool> {
        auto next = co_await pair.server->accept();
        co_return next.has_value();
    });
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace zanur::link::test

namespace zanur::link::test {
namespace {

// The writer paces itself by the queued count and closes right after its last message: the
// close must not discard what the peer has not acknowledged yet.
// Drops the server endpoint's last handle from the link thread, where its events arrive.
class EndpointDroppingSink final : public LinkEventSink {
public:
    explicit EndpointDroppingSink(std::optional<QuicEndpoint>& endpoint) : endpoint_(endpoint) {}
    void on_event(std::vector<std::uint8_t> e) override {
        if (e.empty() || e[0] != event_kind::data) return;
        endpoint_.reset();
        dropped_.set_value();
    }
    std::future<void> dropped() { return dropped_.get_future(); }

private:
    std::optional<QuicEndpoint>& endpoint_;
    std::promise<void> dropped_;
};

TEST(LinkLoopback, AnEndpointDroppedByItsOwnReaderClosesItsConnections) {
    LoopbackPair pair;
    auto sink = std::make_shared<EndpointDroppingSink>(pair.server);
    auto dropped = sink->dropped();
    auto conn = LinkConnection::from_quic(pair.rt.context().get_executor(), open_link(pair.server_conn), std::nullopt,
                                          std::nullopt);
    ASSERT_TRUE(conn->notify(sink));
    PeerSide peer(pair);
    ASSERT_TRUE(peer.send(6, std::string("\x06hello", 6)));
    ASSERT_EQ(dropped.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(closed_with(peer.closed(), 0, true));
}

TEST(LinkLoopback, EndpointsThatOutliveTheirRuntimeEndWithoutWaiting) {
    auto pair = std::make_unique<LoopbackPair>();
    // The runtime goes first: its link thread stops, closing both endpoints.
    std::optional<QuicEndpoint> server = std::move(pair->server), client = std::move(pair->client);
    pair->server.reset();
    pair->client.reset();
    const auto start = std::chrono::steady_clock::now();
    pair.reset();
    server.reset();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(LinkLoopback, BulkDataArrivesWholeUnderBackPressure) {
    LoopbackPair pair;
    HostSide host(pair);
    PeerSide peer(pair);
    constexpr std::size_t total = 8'000'000;
    std::size_t sent = 0;
    std::uint8_t next = 0;
    std::size_t received = 0;
    bool in_order = true;
    auto reader = std::thread([&] {
        bool ended = false;
        std::string all = peer.read_all(6, &ended);
        received = all.size() - 1;
        std::uint8_t expect = 0;
        for (std::size_t i = 1; i < all.size(); ++i, ++expect)
            if (static_cast<std::uint8_t>(all[i]) != expect) {
                in_order = false;
                break;
            }
    });
    while (sent < total) {
        if (host.conn->queued_bytes(0) >= 262'144) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        auto chunk = std::make_shared<Bytes>(std::min<std::size_t>(65'536, total - sent));
        for (auto& b : *chunk) b = next++;
        sent += chunk->size();
        host.conn->send_on_channel(0, std::move(chunk));
    }
    host.conn->close(close_code::normal_close);
    reader.join();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(in_order);
}

// The peer's reader starts only after the close was asked for: flow control holds most of the
// data back meanwhile, and the close waits for the peer to take it all instead of cutting it.
TEST(LinkLoopback, CloseWaitsForAPeerThatReadsLate) {
    LoopbackPair pair;
    HostSide host(pair);
    PeerSide peer(pair);
    constexpr std::size_t total = 4'000'000;  // well beyond the peer's receive windows
    std::size_t sent = 0;
    std::uint8_t next = 0;
    while (sent < total) {
        auto chunk = std::make_shared<Bytes>(65'536);
        for (auto& b : *chunk) b = next++;
        sent += chunk->size();
        host.conn->send_on_channel(0, std::move(chunk));
    }
    host.conn->close(close_code::normal_close);
    // The peer reads only once the host has delivered all that the peer's window takes and
    // holds the rest, with the close asked for.
    const std::uint64_t window = TransportConfig{}.stream_receive_window;
    ASSERT_TRUE(zanur::test::eventually([&] { return pair.server_conn->delivery().acknowledged >= window; }))
        << pair.server_conn->delivery().acknowledged << " bytes acknowledged";
    EXPECT_LT(pair.server_conn->delivery().acknowledged, total) << "flow control held nothing back";
    EXPECT_FALSE(pair.server_conn->end()) << "the close did not wait for the peer";
    bool ended = false;
    const std::string all = peer.read_all(6, &ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(all.size(), sent + 1);
    std::uint8_t expect = 0;
    for (std::size_t i = 1; i < all.size(); ++i, ++expect)
        ASSERT_EQ(static_cast<std::uint8_t>(all[i]), expect) << "at " << i;
    EXPECT_TRUE(closed_with(peer.closed(), close_code::normal_close, true));
}

}  // namespace
}  // namespace zanur::link::test

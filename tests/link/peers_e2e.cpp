// The host's QUIC link against peers written apart from it: a quic-go client (tests/peers)
// and ngtcp2's example client.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <gnutls/crypto.h>

#include <boost/json.hpp>

#include "fixtures/child_process.hpp"
#include "fixtures/initial_flood.hpp"
#include "link/link_support.hpp"
#include "link/nat_testbed.hpp"

namespace zanur::link::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The value after `key ` on its line of the peer's output.
std::string field(const std::string& output, const std::string& key) {
    const auto at = output.find(key + " ");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return output.substr(start, output.find('\n', start) - start);
}

// A host listener as the direct-connect listener makes it, wrapping every accepted
// connection as the host does.
struct HostListener {
    // `transport` replaces the listener's transport configuration.
    explicit HostListener(std::shared_ptr<const TransportConfig> transport = nullptr) {
        const UdpEndpoint loopback(asio::ip::address_v4::loopback(), 0);
        if (transport) {
            auto bound = QuicEndpoint::bind_server(rt.context().get_executor(), loopback,
                                                   quic_options(1'048'576, true), transport);
            if (!bound) throw std::runtime_error(bound.error());
            listener.emplace(QuicListener{1'048'576, true, std::move(bound).value()});
        } else {
            auto bound = bind_endpoint(rt.context().get_executor(), loopback, 1'048'576, true);
            if (!bound) throw std::runtime_error(bound.error());
            listener.emplace(std::move(bound).value());
        }
        asio::co_spawn(rt.context(), accept_loop(), asio::detached);
    }
    ~HostListener() {
        close_endpoint(*listener);
        listener.reset();
        rt.stop();
    }
    asio::awaitable<void> accept_loop() {
        const auto ex = co_await asio::this_coro::executor;
        const QuicEndpoint endpoint = listener->endpoint;
        while (auto conn = co_await endpoint.accept()) {
            auto link = open_link(*conn);
            auto handle = LinkConnection::from_quic(ex, link, std::nullopt, listener->send_window);
            auto sink = std::make_shared<RecordingSink>();
            handle->notify(sink);
            std::lock_guard g(mutex);
            accepted.emplace_back(handle, sink);
            cv.notify_all();
        }
    }
    // The first accepted connection, waiting for it.
    std::pair<std::shared_ptr<LinkConnection>, std::shared_ptr<RecordingSink>> first(std::chrono::seconds limit = 20s) {
        std::unique_lock lk(mutex);
        cv.wait_for(lk, limit, [&] { return !accepted.empty(); });
        if (accepted.empty()) return {};
        return accepted.front();
    }
    std::string address() const {
        return "127.0.0.1:" + std::to_string(endpoint_port(*listener));
    }

    Runtime rt;
    std::optional<QuicListener> listener;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::shared_ptr<LinkConnection>, std::shared_ptr<RecordingSink>>> accepted;
};

// The quic-go peer's command line for `mode` against the host.
std::vector<std::string> peer_command(const HostListener& host, const std::string& mode,
                                      std::vector<std::string> extra = {}) {
    std::vector<std::string> args{QUIC_LINK_PEER, "--addr", host.address(), "--mode", mode};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Runs the quic-go peer in `mode` against the host while `host_side` acts on the host's
// connection; returns the peer's output.
std::string run_peer(HostListener& host, const std::string& mode, std::vector<std::string> extra = {},
                     std::chrono::seconds limit = 60s) {
    return xtest::run_program(peer_command(host, mode, std::move(extra)), limit);
}

// quic-go computes the same channel binding and sees the close code, whether it gets its
// handshake at once or through the Retry of a host that first validates every address.
TEST(LinkPeers, QuicGoComputesTheSameBindingAndSeesTheCloseCode) {
    auto always_retry = std::make_shared<TransportConfig>(*transport_config(quic_options(1'048'576, true)));
    always_retry->accept.unvalidated = 0;  // no handshake without a Retry token
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "through a Retry" : "at once");
        HostListener host(retry ? always_retry : nullptr);
        ChildProcess peer(peer_command(host, "handshake"));
        auto [conn, sink] = host.first();
        ASSERT_TRUE(conn) << peer.output();
        auto binding = conn->export_binding();
        // The peer prints its value before the close comes.
        ASSERT_TRUE(peer.wait_for("EXPORTER", 20s)) << peer.output();
        conn->close(close_code::normal_close);
        ASSERT_TRUE(peer.wait_for("CLOSED", 30s)) << peer.output();
        ASSERT_TRUE(binding);
        EXPECT_EQ(peer.field("EXPORTER"), hex(*binding)) << peer.output();
        EXPECT_EQ(peer.field("CLOSED"), "0x0801") << peer.output();
    }
}

// Crafted Initials from eight other addresses, each asking for a handshake and never following
// a Retry: the host answers them with Retries and drops, not with handshake flights, and
// quic-go from 127.0.0.1 connects meanwhile (through a Retry).
TEST(LinkPeers, QuicGoConnectsDuringAnInitialFlood) {
    HostListener host;
    const auto port = static_cast<std::uint16_t>(endpoint_port(*host.listener));
    zanur::test::InitialFlood flood(port, {"--count", "5000", "--rate", "1000", "--seconds", "20"});
    ASSERT_TRUE(flood.flooding()) << flood.output();
    ChildProcess peer(peer_command(host, "handshake"));
    auto [conn, sink] = host.first();
    if (conn) {
        EXPECT_TRUE(peer.wait_for("EXPORTER", 20s)) << peer.output();
        conn->close(close_code::normal_close);
        EXPECT_TRUE(peer.wait_for("CLOSED", 30s)) << peer.output();
    }
    peer.stop();
    const std::string summary = flood.summary();
    ASSERT_TRUE(conn) << peer.output();
    EXPECT_EQ(peer.field("EXPORTER").size(), 64u) << peer.output();

    ASSERT_FALSE(summary.empty()) << flood.output();
    const auto figures = boost::json::parse(summary).as_object();
    const auto number = [&](const char* key) { return figures.at(key).to_number<double>(); };
    EXPECT_GT(number("retries"), 0) << summary;
    // Before, every Initial got a whole flight back: three times its bytes.
    EXPECT_LT(number("bytes_received"), number("bytes_sent") / 4) << summary;
    EXPECT_LE(number("max_ratio"), 3.0) << summary;
}

// A handshake that the client never finishes holds its place only until its time-out: with one
// place for clients that have not proven their address, a second client gets a Retry while the
// first handshake lasts, and a third one, after its time-out, a handshake again.
TEST(LinkPeers, AnUnfinishedHandshakeGivesItsPlaceBackAtItsTimeOut) {
    auto transport = std::make_shared<TransportConfig>(*transport_config(quic_options(1'048'576, true)));
    transport->accept.unvalidated = 1;
    transport->accept.handshake_timeout = 6s;
    HostListener host(transport);
    const auto port = static_cast<std::uint16_t>(endpoint_port(*host.listener));
    // One crafted Initial; the flooder reports what came back within a second. Also returns when
    // the Initial left: the flooder takes a while to start on a loaded machine, and the host's
    // time-out runs from the Initial, not from the call.
    struct Reply {
        int answers = -1;
        int retries = -1;
        std::chrono::steady_clock::time_point sent;
    };
    const auto one_initial = [&] {
        zanur::test::InitialFlood flood(port, {"--count", "1", "--addresses", "1", "--ports", "1"});
        Reply reply{.sent = std::chrono::steady_clock::now()};
        const std::string summary = flood.summary();
        EXPECT_FALSE(summary.empty()) << flood.output();
        const auto figures = boost::json::parse(summary.empty() ? "{}" : summary).as_object();
        if (figures.contains("answers")) reply.answers = figures.at("answers").to_number<int>();
        if (figures.contains("retries")) reply.retries = figures.at("retries").to_number<int>();
        return reply;
    };
    const auto first = one_initial();
    EXPECT_GT(first.answers, 0);
    EXPECT_EQ(first.retries, 0) << "the first client gets a handshake";
    const auto second = one_initial();
    ASSERT_LT(second.sent - first.sent, 5s) << "too slow to see the place taken";
    EXPECT_EQ(second.retries, 1) << "the place is taken";
    std::this_thread::sleep_until(first.sent + 7s);
    const auto third = one_initial();
    EXPECT_GT(third.answers, 0);
    EXPECT_EQ(third.retries, 0) << "the place came back";
}

TEST(LinkPeers, QuicGoWithAnotherAlpnOrNoneIsRefused) {
    HostListener host;
    // The host refuses the ClientHello with TLS alert 120 (no_application_protocol), before its
    // handshake flight: a ClientHello without the extension is no exception. (Given a whole
    // flight without ALPN, quic-go would end the attempt itself with a text of its own.)
    for (const std::string offered : {"h3", ""}) {
        const std::string output = run_peer(host, "alpn", {"--alpn=" + offered});
        EXPECT_NE(output.find("REFUSED CRYPTO_ERROR (0x178): tls: no application protocol"), std::string::npos)
            << offered << ": " << output;
    }
    EXPECT_FALSE(host.first(1s).first);
    const std::string ok = run_peer(host, "alpn");
    EXPECT_NE(ok.find("CONNECTED"), std::string::npos) << ok;
}

TEST(LinkPeers, UnknownAndDuplicateChannelsCloseWithTheirCodes) {
    for (const auto& [mode, code] : {std::pair{"unknown", "0x0501"}, std::pair{"duplicate", "0x0506"}}) {
        HostListener host;
        const std::string output = run_peer(host, mode);
        EXPECT_EQ(field(output, "CLOSED"), code) << mode << ": " << output;
        auto [conn, sink] = host.first();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(sink->wait_for([](auto& ev) { return !ev.empty() && ev.back()[0] == 6; }));
        EXPECT_EQ(sink->events().back(), bytes({6, 0x08, 0x03, 0}));
    }
}

// 50 MB on the session channel, paced by the queued count as the host's writer does, while
// the image channel carries messages too; the peer checks the SHA-256 of what it read.
TEST(LinkPeers, FiftyMegabytesReachQuicGoIntact) {
    HostListener host;
    std::string output;
    constexpr std::size_t total = 50'000'000;
    std::thread peer([&] { output = run_peer(host, "bulk", {"--bytes", std::to_string(total)}, 120s); });
    auto [conn, sink] = host.first();
    if (!conn) peer.join();
    ASSERT_TRUE(conn);

    constexpr std::size_t message = 65'536;
    gnutls_hash_hd_t sha;
    ASSERT_EQ(gnutls_hash_init(&sha, GNUTLS_DIG_SHA256), 0);
    std::uint32_t state = 0x12345678;
    std::size_t sent = 0;
    std::size_t image_bytes = 0;
    const auto deadline = std::chrono::steady_clock::now() + 100s;
    while (sent < total && std::chrono::steady_clock::now() < deadline) {
        if (conn->queued_bytes(0) >= 262'144) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        auto chunk = std::make_shared<Bytes>(std::min(message, total - sent));
        for (auto& b : *chunk) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(state >> 24);
        }
        gnutls_hash(sha, chunk->data(), chunk->size());
        sent += chunk->size();
        EXPECT_TRUE(conn->send_on_channel(0, std::move(chunk)));
        if (conn->queued_bytes(1) <= 65'535 && sent % (message * 8) == 0) {
            auto image = std::make_shared<const Bytes>(4'000, 0xAB);
            image_bytes += image->size();
            conn->send_on_channel(1, image);
        }
    }
    EXPECT_EQ(sent, total);
    // The peer answers on channel 6 once it has everything, then the host closes.
    EXPECT_TRUE(sink->wait_for([](auto& ev) { return data_in(ev, 0) == "ok"; }, 100s));
    conn->close(close_code::normal_close);
    peer.join();
    std::uint8_t digest[32];
    gnutls_hash_deinit(sha, digest);
    EXPECT_EQ(field(output, "SHA6"), hex(digest) + " " + std::to_string(total)) << output;
    EXPECT_EQ(field(output, "BYTES4"), std::to_string(image_bytes)) << output;
    EXPECT_GT(image_bytes, 0u);
    const auto stats = conn->quic_stats();
    EXPECT_GT(stats.udp_bytes_sent, total);
    EXPECT_GT(stats.congestion_window, 0u);
    EXPECT_GT(stats.min_rtt.count(), 0);
}

// A peer that sends more stream data than a connection takes before its session has
// authenticated it (offsets 1 to 200,000 of one stream, never byte 0, so nothing can be read) is
// closed with FLOW_CONTROL_ERROR; the limits it was given are those before authentication.
TEST(LinkPeers, BeforeAuthenticationAPeerSendingBeyondItsCreditIsClosedWithAFlowControlError) {
    HostListener host;
    const std::string output = xtest::run_program(
        {"/usr/bin/python3", QUIC_STREAM_STUFFER, "--target", host.address(), "--mode", "overrun", "--bytes",
         "200000", "--wait", "3"},
        30s);
    EXPECT_EQ(field(output, "LIMITS"), "65536 1250000 11 0") << output;
    EXPECT_EQ(field(output, "CLOSED"), "0x3") << output;
    auto [conn, sink] = host.first(5s);
    ASSERT_TRUE(conn) << output;
    EXPECT_TRUE(sink->wait_for([](auto& ev) { return !ev.empty() && ev.back()[0] == 6; }));
}

// quic-go sends 1 MB on the session channel: before the session authenticates it, 64 KiB of
// stream data arrive (the channel byte and 65,535 bytes) and no more; once it has, the rest
// follows, in order.
TEST(LinkPeers, QuicGoGetsItsFullCreditOnceItsSessionIsAuthenticated) {
    HostListener host;
    constexpr std::size_t total = 1'000'000;
    std::string output;
    std::thread peer([&] { output = run_peer(host, "send", {"--bytes", std::to_string(total)}); });
    auto [conn, sink] = host.first();
    if (!conn) peer.join();
    ASSERT_TRUE(conn) << output;
    const auto received = [&] { return data_in(sink->events(), 0).size(); };
    EXPECT_TRUE(sink->wait_for([](auto& ev) { return data_in(ev, 0).size() >= 65'535; }, 10s)) << received();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(received(), 65'535u) << "before authentication";

    conn->peer_authenticated();
    const bool finished = sink->wait_for([](auto& ev) { return std::find(ev.begin(), ev.end(), bytes({2, 0})) != ev.end(); }, 20s);
    conn->close(close_code::normal_close);
    peer.join();
    ASSERT_TRUE(finished) << received() << " of " << total << " bytes; " << output;
    const std::string data = data_in(sink->events(), 0);
    ASSERT_EQ(data.size(), total);
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(data[i]), i % 251) << "byte " << i;
    EXPECT_EQ(field(output, "SENT"), std::to_string(total)) << output;
}

TEST(LinkPeers, QuicGoIdleTimeoutAndHostKeepAlive) {
    {
        // The peer's 1 s idle timeout is the smaller one; the host's keep-alive (5 s) is too slow
        // to hold it, so the connection ends on both sides.
        HostListener host;
        const std::string output = run_peer(host, "idle", {"--idle-ms", "1000", "--wait-ms", "4000"});
        EXPECT_EQ(field(output, "ENDED"), "idle-timeout") << output;
        auto [conn, sink] = host.first();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(sink->wait_for([](auto& ev) { return !ev.empty() && ev.back()[0] == 6; }));
        EXPECT_EQ(conn->close_reason_text(), "délai d'inactivité QUIC dépassé (plus aucun paquet du pair)");
    }
    {
        // With a 7 s idle timeout, the host's keep-alive every 5 s holds the connection.
        HostListener host;
        const std::string output = run_peer(host, "idle", {"--idle-ms", "7000", "--wait-ms", "11000"});
        EXPECT_NE(output.find("ALIVE"), std::string::npos) << output;
    }
}

TEST(LinkPeers, Ngtcp2ClientOfferingH3IsRefused) {
    HostListener host;
    const std::string output = xtest::run_program(
        {"/bin/sh", "-c",
         "exec /usr/bin/gtlsclient --timeout=5s --exit-on-all-streams-close " + host.address().replace(9, 1, " ") +
             " https://zanur-link/ 2>&1"},
        30s);
    // The handshake fails with the TLS alert no_application_protocol (120).
    EXPECT_NE(output.find("120"), std::string::npos) << output;
    EXPECT_FALSE(host.first(1s).first);
}

}  // namespace
}  // namespace zanur::link::test

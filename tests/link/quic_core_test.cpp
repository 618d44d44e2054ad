// Two QuicCores joined in memory, on a clock of their own: what the connection reports about
// a transfer over a path that loses packets.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include <limits>
#include <map>
#include <optional>

#include "link/quic_core.hpp"
#include "link/quic_options.hpp"
#include "link/tls_config.hpp"

namespace zanur::link {
namespace {

using namespace std::chrono_literals;

// A path with a fixed one-way delay; the way from the server drops every `drop_every`-th
// datagram once the handshake is done. Time moves from one event to the next. With
// `driven_client`, the client writes only when an endpoint driver would service it: a datagram
// arrived, a timer of its own expired, or wake_client() was called.
class MemoryPath {
public:
    explicit MemoryPath(std::size_t drop_every, bool driven_client = false, bool congestion_switch = false)
        : drop_every_(drop_every), driven_client_(driven_client) {
        const auto options = quic_options(std::nullopt, congestion_switch);
        transport_ = transport_config(options);
        server_tls_ = TlsConfig::server(options).value();
        auto client_tls = TlsConfig::client(options).value();
        client_ = QuicCore::connect(client_tls, transport_, client_address_, server_address_,
                                    std::string(link_server_name), secret_, now_)
                      .value();
    }

    // Runs until `done` holds or the clock passes `limit`; false on the limit.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
        const Timestamp end = now_ + Timestamp(std::chrono::nanoseconds(limit).count());
        while (!done()) {
            if (now_ > end) return false;
            if (!driven_client_ || client_due_)
                client_->write(now_, [&](const UdpEndpoint&, std::span<const std::uint8_t> d) { emit(true, d); }, 64);
            client_due_ = false;
            if (server_)
                server_->write(now_, [&](const UdpEndpoint&, std::span<const std::uint8_t> d) { emit(false, d); }, 64);
            Timestamp next = client_->expiry();
            if (server_) next = std::min(next, server_->expiry());
            if (!wire_.empty()) next = std::min(next, wire_.begin()->first);
            now_ = std::max(now_, next);
            while (!wire_.empty() && wire_.begin()->first <= now_) {
                auto [to_server, bytes] = std::move(wire_.begin()->second);
                wire_.erase(wire_.begin());
                deliver(to_server, bytes);
            }
            if (client_->expiry() <= now_) {
                client_->handle_expiry(now_);
                client_due_ = true;
            }
            // The driver services the client before its reader sees what arrived.
            if (driven_client_ && client_due_) {
                client_->write(now_, [&](const UdpEndpoint&, std::span<const std::uint8_t> d) { emit(true, d); }, 64);
                client_due_ = false;
            }
            if (server_ && server_->expiry() <= now_) server_->handle_expiry(now_);
        }
        return true;
    }

    QuicCore& client() { return *client_; }
    void wake_client() { client_due_ = true; }
    // True when no datagram is on its way.
    bool quiet() const { return wire_.empty(); }
    QuicCore* server() { return server_.get(); }
    std::size_t dropped() const { return dropped_; }

private:
    void emit(bool to_server, std::span<const std::uint8_t> datagram) {
        if (!to_server && server_ && server_->handshake_completed() && ++from_server_ % drop_every_ == 0) {
            ++dropped_;
            return;
        }
        const Timestamp at = now_ + Timestamp(std::chrono::nanoseconds(20ms).count()) + sequence_++;
        wire_.emplace(at, std::make_pair(to_server, Bytes(datagram.begin(), datagram.end())));
    }

    void deliver(bool to_server, const Bytes& datagram) {
        if (!to_server) {
            client_->receive(datagram, server_address_, now_);
            client_due_ = true;
            return;
        }
        if (!server_) {
            ngtcp2_pkt_hd header;
            if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
            server_ = QuicCore::accept(server_tls_, transport_, header, server_address_, client_address_, secret_, now_)
                          .value();
        }
        server_->receive(datagram, client_address_, now_);
    }

    const std::size_t drop_every_;
    const bool driven_client_;
    bool client_due_ = true;
    const UdpEndpoint client_address_{boost::asio::ip::address_v4(0x0a000002), 40000};
    const UdpEndpoint server_address_{boost::asio::ip::address_v4(0x0a000001), 21118};
    const ResetSecret secret_{};
    std::shared_ptr<const TransportConfig> transport_;
    std::shared_ptr<const TlsConfig> server_tls_;
    std::unique_ptr<QuicCore> client_;
    std::unique_ptr<QuicCore> server_;
    Timestamp now_ = now_timestamp();
    std::uint64_t sequence_ = 0;  // keeps datagrams sent at the same instant in order
    std::multimap<Timestamp, std::pair<bool, Bytes>> wire_;
    std::size_t from_server_ = 0;
    std::size_t dropped_ = 0;
};

// The losses of a stream stay counted after the stream has closed: the session reads them at
// its end and samples them for its loss history while streams come and go.
TEST(QuicCore, LostPacketsStayCountedOnceTheirStreamHasClosed) {
    MemoryPath path(10);
    ASSERT_TRUE(path.run_until([&] { return path.server() && path.server()->handshake_completed() &&
                                            path.client().handshake_completed(); },
                               5s));
    QuicCore& server = *path.server();
    const std::int64_t stream = server.open_stream().value();
    ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(Bytes(400'000, 0x5a))));
    ASSERT_TRUE(server.finish(stream));

    std::uint64_t lost_while_open = 0;
    ASSERT_TRUE(path.run_until([&] {
        if (!server.delivery().complete) lost_while_open = server.stats().packets_lost;
        return server.delivery().complete;
    }, 30s));
    ASSERT_GT(path.dropped(), 20u);
    EXPECT_GT(lost_while_open, 0u);

    const LinkStats after = server.stats();
    EXPECT_GE(after.packets_lost, lost_while_open);
    // Each dropped datagram carried stream data; a few at the tail are recovered by probes,
    // which ngtcp2 does not count as lost.
    EXPECT_GE(after.packets_lost, path.dropped() * 3 / 4) << "dropped " << path.dropped();
    EXPECT_LE(after.packets_lost, path.dropped());
}

// A server that refused a client answers the client's further packets with its close again, but
// never sends an address it has not validated more than three times what came from there.
TEST(QuicCore, ARefusedClientIsAnsweredWithinTheAmplificationLimit) {
    const UdpEndpoint client_address{boost::asio::ip::address_v4(0x0a000002), 40000};
    const UdpEndpoint server_address{boost::asio::ip::address_v4(0x0a000001), 21118};
    const Timestamp now = now_timestamp();
    const auto options = quic_options(std::nullopt, false);
    auto other = options;
    other.alpn = "h3";
    const auto transport = transport_config(options);
    auto client = QuicCore::connect(TlsConfig::client(other).value(), transport, client_address, server_address,
                                    std::string(link_server_name), ResetSecret{}, now)
                      .value();
    Bytes initial;
    client->write(now, [&](const UdpEndpoint&, std::span<const std::uint8_t> d) {
        if (initial.empty()) initial.assign(d.begin(), d.end());
    }, 1);
    ngtcp2_pkt_hd header;
    ASSERT_EQ(ngtcp2_accept(&header, initial.data(), initial.size()), 0);
    auto server = QuicCore::accept(TlsConfig::server(options).value(), transport, header, server_address,
                                   client_address, ResetSecret{}, now)
                      .value();
    std::size_t received = initial.size(), sent = 0;
    const auto count = [&](const UdpEndpoint&, std::span<const std::uint8_t> d) { sent += d.size(); };
    server->receive(initial, client_address, now);
    server->write(now, count, 64);
    ASSERT_TRUE(server->end());
    ASSERT_GT(sent, 0u) << "the refusal goes out";
    // Short packets for the closed connection, as a peer (or anyone naming its ID) may send.
    for (int i = 0; i < 1000; ++i) {
        const Bytes small(17, 0x40);
        server->receive(small, client_address, now);
        received += small.size();
        server->write(now, count, 64);
        ASSERT_LE(sent, 3 * received) << "after " << i + 1 << " packets";
    }
}

// A reader that drains a full receive window tells the driver to announce the new credit: the
// sender, blocked with nothing in flight, sends nothing that would make the driver write, so
// without the wake each window would wait for a keep-alive (5 s).
TEST(QuicCore, ReadingAFullWindowAsksTheDriverToAnnounceTheCredit) {
    MemoryPath path(std::numeric_limits<std::size_t>::max(), true);
    ASSERT_TRUE(path.run_until([&] { return path.server() && path.server()->handshake_completed() &&
                                            path.client().handshake_completed(); },
                               5s));
    QuicCore& server = *path.server();
    const std::int64_t stream = server.open_stream().value();
    const std::size_t total = 4 * 1'250'000;  // four receive windows
    for (std::size_t sent = 0; sent < total; sent += 250'000)
        ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(Bytes(250'000, 0x5a))));
    ASSERT_TRUE(server.finish(stream));

    std::optional<std::int64_t> incoming;
    std::size_t received = 0;
    bool fin = false;
    std::size_t wakes = 0;
    // A slow reader: it drains everything that arrived only once the sender has stopped, so
    // that no datagram is on its way to make the driver write.
    const bool done = path.run_until([&] {
        if (!incoming) incoming = path.client().take_incoming_stream();
        if (!incoming || !path.quiet()) return false;
        Bytes chunk;
        for (;;) {
            const ReadStatus status = path.client().read(*incoming, 65'536, chunk);
            if (status == ReadStatus::fin) fin = true;
            if (status != ReadStatus::data) break;
            received += chunk.size();
        }
        if (path.client().take_credit_due()) {
            ++wakes;
            path.wake_client();
        }
        return fin;
    }, 3s);
    EXPECT_TRUE(done) << received << " of " << total << " bytes in 3 s";
    EXPECT_EQ(received, total);
    // A few wakes per window, not one per read.
    EXPECT_LE(wakes, 20u);
}

// A write never hands out more datagrams than its budget, however many bursts are due (with
// BBR's large first window, several bursts of ten are): the driver sizes the budget to the
// room left in its queue.
TEST(QuicCore, AWriteStaysWithinItsBudget) {
    MemoryPath path(std::numeric_limits<std::size_t>::max(), false, true);
    ASSERT_TRUE(path.run_until([&] { return path.server() && path.server()->handshake_completed() &&
                                            path.client().handshake_completed(); },
                               5s));
    QuicCore& server = *path.server();
    const std::int64_t stream = server.open_stream().value();
    ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(Bytes(2'000'000, 0x5a))));
    Timestamp now = now_timestamp();
    for (const std::size_t budget : {1u, 7u, 15u, 23u, 64u}) {
        std::size_t emitted = 0;
        const std::size_t written =
            server.write(now, [&](const UdpEndpoint&, std::span<const std::uint8_t>) { ++emitted; }, budget);
        EXPECT_EQ(written, emitted);
        EXPECT_LE(emitted, budget) << "budget " << budget;
        now += 1'000'000;  // the next burst is due
    }
}

}  // namespace
}  // namespace zanur::link

// Two QuicCores joined in memory, on a clock of their own: what the connection reports about
// a transfer over a path that loses packets.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "link/memory_path.hpp"
#include "link/quic_core.hpp"
#include "link/quic_options.hpp"
#include "link/tls_config.hpp"

namespace zanur::link {
namespace {

using namespace std::chrono_literals;

using test::MemoryPath;

// A paced connection over a 10 Mbit/s bottleneck toward the client with a 64 KiB queue, 20 ms
// each way; one datagram in `drop_every` lost besides.
constexpr double bottleneck_rate = 1'250'000;
MemoryPath::Options bottleneck(std::size_t drop_every) {
    return {.quic = quic_options(std::nullopt, true),
            .drop_every = drop_every,
            .rate_to_client = bottleneck_rate,
            .queue_to_client = 65'536};
}

// The bytes the client has received on the server's stream since the last call.
std::size_t read_arrived(MemoryPath& path, std::optional<std::int64_t>& incoming) {
    if (!incoming) incoming = path.client().take_incoming_stream();
    std::size_t bytes = 0;
    Bytes chunk;
    while (incoming && path.client().read(*incoming, 1'000'000, chunk) == ReadStatus::data) bytes += chunk.size();
    return bytes;
}

// The losses of a stream stay counted after the stream has closed: the session reads them at
// its end and samples them for its loss history while streams come and go.
TEST(QuicCore, LostPacketsStayCountedOnceTheirStreamHasClosed) {
    MemoryPath path({.drop_every = 10});
    ASSERT_TRUE(path.handshake());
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

// Paced, a connection keeps a slow path's queue from overflowing: on a 10 Mbit/s bottleneck
// with a 64 KiB queue, the first flight (240,000 bytes over two of the handshake's round trips,
// before anything is known of the path) overflows it by a few dozen datagrams (about 180 when
// the whole window left at line rate), and after that nothing does, also when one datagram in
// 50 is lost besides (a retransmission's acknowledgement must not make the measured rate
// jump); the transfer still runs near the path's rate.
TEST(QuicCore, PacedSendingKeepsABottlenecksQueueFromOverflowing) {
    for (const std::size_t drop_every : {std::numeric_limits<std::size_t>::max(), std::size_t{50}}) {
        MemoryPath path(bottleneck(drop_every));
        ASSERT_TRUE(path.handshake());
        QuicCore& server = *path.server();
        const std::int64_t stream = server.open_stream().value();
        const std::size_t total = 3'000'000;
        for (std::size_t sent = 0; sent < total; sent += 250'000)
            ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(Bytes(250'000, 0x5a))));
        ASSERT_TRUE(server.finish(stream));
        const Timestamp start = path.now();

        std::optional<std::int64_t> incoming;
        std::size_t received = 0;
        bool fin = false;
        const bool done = path.run_until([&] {
            if (!incoming) incoming = path.client().take_incoming_stream();
            if (!incoming) return false;
            Bytes chunk;
            for (;;) {
                const ReadStatus status = path.client().read(*incoming, 65'536, chunk);
                if (status == ReadStatus::fin) fin = true;
                if (status != ReadStatus::data) break;
                received += chunk.size();
            }
            return fin;
        }, 10s);
        ASSERT_TRUE(done) << received << " of " << total << " bytes";
        const double seconds = static_cast<double>(path.now() - start) / 1e9;
        const auto& full = path.queue_full();
        const auto after_start = std::count_if(full.begin(), full.end(), [&](Timestamp at) { return at > start + 500'000'000; });
        EXPECT_GT(full.size(), 0u) << "the bottleneck's queue never filled";
        EXPECT_LT(full.size(), 60u) << "the first flight left faster than over two round trips";
        EXPECT_EQ(after_start, 0) << full.size() << " overflows in all; drop every " << drop_every;
        EXPECT_LT(seconds, 1.5 * static_cast<double>(total) / bottleneck_rate) << "drop every " << drop_every;
    }
}

// On a path of microseconds, such as loopback, the congestion window holds at least a
// millisecond's worth of what the path delivers: one round trip's worth is a few datagrams, and
// the real turnaround of a receiver that reads and acknowledges in batches is far longer than
// the path's round trip. A 100 MB/s path with 25 µs each way, the default controller (CUBIC,
// whose window stopped growing at 43 KB on this path); BBR's window here is set by the
// bandwidth it measures on the simulated path's bunched deliveries, and link_bench reports it
// on loopback (cwnd_kb).
TEST(QuicCore, OnAPathOfMicrosecondsTheWindowHoldsAMillisecondOfDelivery) {
    MemoryPath path({.delay = 25us, .rate_to_client = 100e6});
    ASSERT_TRUE(path.handshake());
    QuicCore& server = *path.server();
    const std::int64_t stream = server.open_stream().value();
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(Bytes(250'000, 0x5a))));
    std::optional<std::int64_t> incoming;
    std::size_t received = 0;
    ASSERT_TRUE(path.run_until([&] {
        if (!incoming) incoming = path.client().take_incoming_stream();
        Bytes chunk;
        while (incoming && path.client().read(*incoming, 1'000'000, chunk) == ReadStatus::data) received += chunk.size();
        return received == 10'000'000;
    }, 10s));
    EXPECT_GE(server.stats().congestion_window, 100'000u);
}

// Stream data the connection holds back (its pacer, its congestion window) is reported, so
// that the session's rate control counts it as queued; what has left is not.
TEST(QuicCore, DataNotSentYetCountsAsUnsent) {
    MemoryPath path({});
    ASSERT_TRUE(path.handshake());
    QuicCore& server = *path.server();
    const std::int64_t stream = server.open_stream().value();
    EXPECT_EQ(server.stats().unsent_bytes, 0u);
    ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(Bytes(400'000, 0x5a))));
    EXPECT_EQ(server.stats().unsent_bytes, 400'000u);
    ASSERT_TRUE(path.run_until([&] { return server.delivery().complete; }, 30s));
    EXPECT_EQ(server.stats().unsent_bytes, 0u);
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
    MemoryPath path({.driven_client = true});
    ASSERT_TRUE(path.handshake());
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

// Until the session lifts them, a connection takes only what its limits before authentication
// allow: 64 KiB of stream data in all, however much of it was read, and two streams, one of
// which ended. Once lifted, the full limits hold as if they had from the start: the rest of the
// data arrives and the peer may open more streams.
TEST(QuicCore, BeforeItsLimitsAreLiftedAPeerSendsOnlyWhatTheyAllow) {
    auto limited = std::make_shared<TransportConfig>(*transport_config(quic_options(std::nullopt, false)));
    limited->until_authenticated = UnauthenticatedLimits{.connection_receive_window = 65'536, .max_uni_streams = 2};
    MemoryPath path({.server_transport = limited});
    ASSERT_TRUE(path.handshake());
    QuicCore& client = path.client();
    const std::int64_t bulk = client.open_stream().value();
    const std::int64_t brief = client.open_stream().value();
    ASSERT_TRUE(client.append(brief, std::make_shared<const Bytes>(Bytes(10, 0x11))));
    ASSERT_TRUE(client.finish(brief));
    constexpr std::size_t total = 400'000;
    ASSERT_TRUE(client.append(bulk, std::make_shared<const Bytes>(Bytes(total, 0x5a))));
    ASSERT_TRUE(client.finish(bulk));

    // The server reads everything that arrives, as the link does.
    QuicCore& server = *path.server();
    std::vector<std::int64_t> incoming;
    std::size_t received = 0;
    std::set<std::int64_t> ended;
    const auto read_all = [&] {
        while (auto id = server.take_incoming_stream()) incoming.push_back(*id);
        for (const auto id : incoming) {
            Bytes chunk;
            for (;;) {
                const ReadStatus status = server.read(id, 65'536, chunk);
                if (status == ReadStatus::fin) ended.insert(id);
                if (status != ReadStatus::data) break;
                received += chunk.size();
            }
        }
    };
    path.run_for(2s);
    read_all();
    path.run_for(2s);
    read_all();
    EXPECT_EQ(received, 65'536u);
    EXPECT_FALSE(client.open_stream()) << "a third stream before the lift";

    EXPECT_EQ(ended, std::set<std::int64_t>{brief});
    server.lift_receive_limits();
    ASSERT_TRUE(path.run_until([&] {
        read_all();
        return ended.size() == 2;
    }, 5s)) << received << " of " << total + 10 << " bytes";
    EXPECT_EQ(received, total + 10);
    EXPECT_TRUE(client.open_stream()) << "a third stream after the lift";
}

// A server connection whose peer has proven nothing (its session has not lifted the limits) is
// forgotten as soon as its one close is out, whichever side ends it: a stranger's connection
// costs no memory through a closing period. One whose session authenticated keeps the period,
// so that its peer's late packets still get the close.
TEST(QuicCore, AStrangersConnectionIsForgottenOnceItsCloseIsOut) {
    auto limited = std::make_shared<TransportConfig>(*transport_config(quic_options(std::nullopt, false)));
    limited->until_authenticated = UnauthenticatedLimits{};
    for (const bool authenticated : {false, true}) {
        SCOPED_TRACE(authenticated ? "authenticated" : "stranger");
        MemoryPath path({.server_transport = limited});
        ASSERT_TRUE(path.handshake());
        QuicCore& server = *path.server();
        if (authenticated) server.lift_receive_limits();
        const Timestamp now = path.now();
        server.close(0, {}, now);
        EXPECT_FALSE(server.finished(now)) << "the close is not out yet";
        std::size_t sent = 0;
        server.write(now, [&](const UdpEndpoint&, std::span<const std::uint8_t>) { ++sent; }, 64);
        EXPECT_EQ(sent, 1u);
        EXPECT_EQ(server.finished(now), !authenticated);
        EXPECT_TRUE(server.finished(now + 10'000'000'000ull));
    }
    // The peer's close ends a stranger's connection at once too.
    MemoryPath path({.server_transport = limited});
    ASSERT_TRUE(path.handshake());
    path.client().close(0, {}, path.now());
    ASSERT_TRUE(path.run_until([&] { return path.server()->end().has_value(); }, 1s));
    EXPECT_TRUE(path.server()->finished(path.now()));
}

// Reads of every size, some taking all that has arrived and some a part of it, while more
// keeps arriving: the reader gets the stream's bytes once each and in order.
TEST(QuicCore, ReadsOfAnySizeGiveTheStreamInOrder) {
    MemoryPath path({});
    ASSERT_TRUE(path.handshake());
    QuicCore& server = *path.server();
    const std::int64_t stream = server.open_stream().value();
    Bytes sent(300'000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    for (std::size_t at = 0; at < sent.size(); at += 30'000)
        ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(sent.begin() + at, sent.begin() + at + 30'000)));
    ASSERT_TRUE(server.finish(stream));

    const std::size_t sizes[] = {65'536, 1, 1'000, 65'536, 3'000, 100'000, 7};
    std::optional<std::int64_t> incoming;
    Bytes received;
    std::size_t turn = 0;
    bool fin = false;
    const bool done = path.run_until([&] {
        if (!incoming) incoming = path.client().take_incoming_stream();
        if (!incoming) return false;
        // One read per step of the path, so that reads meet both whole and partial buffers.
        Bytes chunk;
        const ReadStatus status = path.client().read(*incoming, sizes[turn++ % std::size(sizes)], chunk);
        if (status == ReadStatus::data) received.insert(received.end(), chunk.begin(), chunk.end());
        fin = status == ReadStatus::fin;
        return fin;
    }, 5s);
    EXPECT_TRUE(done) << received.size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(received == sent);
}

// The keep-alive holds an idle connection whose peer times out after 600 ms: the host sends a
// packet every 150 ms, which the peer acknowledges; without it both sides time out.
TEST(QuicCore, AKeepAliveHoldsAnIdleConnectionPastTheIdleTimeout) {
    for (const bool keep_alive : {true, false}) {
        const auto options = quic_options(std::nullopt, false);
        auto client = std::make_shared<TransportConfig>(*transport_config(options));
        client->max_idle_timeout = 600ms;  // the smaller of both sides' applies
        client->keep_alive_interval.reset();
        auto server = std::make_shared<TransportConfig>(*transport_config(options));
        server->keep_alive_interval = keep_alive ? std::optional(150ms) : std::nullopt;
        MemoryPath path({.server_transport = server, .client_transport = client});
        ASSERT_TRUE(path.handshake());
        path.run_for(5s);
        EXPECT_EQ(path.client().end().has_value(), !keep_alive) << "keep-alive " << keep_alive;
        EXPECT_EQ(path.server()->end().has_value(), !keep_alive) << "keep-alive " << keep_alive;
    }
}

// A write never hands out more datagrams than its budget, however many bursts are due (with
// BBR's large first window, several bursts of ten are): the driver sizes the budget to the
// room left in its queue.
TEST(QuicCore, AWriteStaysWithinItsBudget) {
    MemoryPath path({.quic = quic_options(std::nullopt, true)});
    ASSERT_TRUE(path.handshake());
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

// A reply written as soon as the request arrives carries the request's acknowledgement: a
// request and its answer cost one datagram each way, as over TCP, instead of a second
// datagram with the acknowledgement alone.
TEST(QuicCore, AnAnswerCarriesTheAcknowledgementOfItsRequest) {
    MemoryPath path({});
    ASSERT_TRUE(path.handshake());
    path.run_for(1s);  // the handshake's last acknowledgements are out
    QuicCore& server = *path.server();
    QuicCore& client = path.client();
    const std::int64_t request_stream = client.open_stream().value();
    const std::int64_t answer_stream = server.open_stream().value();
    const std::size_t sent_before = path.server_sent().size();
    const std::size_t received_before = path.server_received().size();
    const auto message = std::make_shared<const Bytes>(Bytes(64, 0x51));

    constexpr std::size_t exchanges = 20;
    std::optional<std::int64_t> incoming_request, incoming_answer;
    std::size_t requests = 0, answers = 0;
    ASSERT_TRUE(client.append(request_stream, message));
    // Each side reads what arrived and answers in the same instant, before either writes again.
    auto drain = [](QuicCore& core, std::optional<std::int64_t>& stream) {
        if (!stream) stream = core.take_incoming_stream();
        std::size_t bytes = 0;
        Bytes chunk;
        while (stream && core.read(*stream, 65'536, chunk) == ReadStatus::data) bytes += chunk.size();
        return bytes / 64;
    };
    ASSERT_TRUE(path.run_until([&] {
        for (std::size_t n = drain(server, incoming_request); n > 0; --n) {
            ++requests;
            EXPECT_TRUE(server.append(answer_stream, message));
        }
        for (std::size_t n = drain(client, incoming_answer); n > 0; --n) {
            if (++answers < exchanges) {
                EXPECT_TRUE(client.append(request_stream, message));
            }
        }
        return answers == exchanges;
    }, 10s));
    path.run_for(1s);  // acknowledgements still due go out

    EXPECT_EQ(requests, exchanges);
    EXPECT_EQ(path.server_sent().size() - sent_before, exchanges);
    // The client's last datagram acknowledges the last answer, which no request follows.
    EXPECT_EQ(path.server_received().size() - received_before, exchanges + 1);
    EXPECT_TRUE(server.delivery().complete);
    EXPECT_TRUE(client.delivery().complete);
}


// A frame smaller than what a 10 Mbit/s path of 40 ms carries in a window, one every 50 ms:
// the next frame comes while the last one's packets are still in flight, and the sender is out
// of data in between. Each frame reaches the client about as soon as the path allows (its one-way
// delay and its bytes at the path's rate), also when one datagram in 100 is lost (a frame that
// lost one waits a round trip more, so only the median is held there): paced at what a frame
// could show over a whole window, or over intervals that span those gaps, each would take
// about 25 ms longer. And the bottleneck's queue never overflows once the first flight is
// through.
TEST(QuicCore, FramesSmallerThanAWindowReachThePeerAtThePathsRate) {
    struct Case {
        const char* name;
        std::size_t drop_every;
        double median_ms;  // most beyond the path's own time
        double p90_ms;
    };
    const Case cases[] = {
        {"no loss", std::numeric_limits<std::size_t>::max(), 5, 12},
        {"one in 100 lost", 100, 5, 60},
    };
    for (const Case& c : cases) {
        MemoryPath path(bottleneck(c.drop_every));
        ASSERT_TRUE(path.handshake());
        QuicCore& server = *path.server();
        const std::int64_t stream = server.open_stream().value();
        constexpr std::size_t frame = 20'000;
        constexpr std::size_t frames = 80;
        const Timestamp every = 50'000'000;
        const Timestamp start = path.now();
        std::vector<Timestamp> arrived;
        std::optional<std::int64_t> incoming;
        std::size_t received = 0, appended = 0;
        while (arrived.size() < frames && path.now() < start + (frames + 20) * every) {
            if (appended < frames && path.now() >= start + appended * every) {
                ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(Bytes(frame, 0x5a))));
                ++appended;
            }
            path.run_for(250us);
            received += read_arrived(path, incoming);
            while (arrived.size() < frames && received >= (arrived.size() + 1) * frame) arrived.push_back(path.now());
        }
        ASSERT_EQ(arrived.size(), frames) << c.name;
        // The first two seconds find the path.
        std::vector<double> late_ms;
        for (std::size_t i = 40; i < frames; ++i) {
            const double took = static_cast<double>(arrived[i] - start - i * every) / 1e6;
            late_ms.push_back(took - (20 + static_cast<double>(frame) / bottleneck_rate * 1e3));
        }
        std::sort(late_ms.begin(), late_ms.end());
        EXPECT_LT(late_ms[late_ms.size() / 2], c.median_ms) << c.name << ": median, ms beyond the path's own time";
        EXPECT_LT(late_ms[late_ms.size() * 9 / 10], c.p90_ms) << c.name << ": 90th percentile";
        const auto& full = path.queue_full();
        EXPECT_EQ(std::count_if(full.begin(), full.end(), [&](Timestamp at) { return at > start + 500'000'000; }), 0)
            << c.name;
    }
}

// A transfer that always has data waiting, on a 10 Mbit/s path of 40 ms with a 64 KiB queue,
// for 22 s: a small queue stands, so no round trip comes back as short as the smallest seen.
// The congestion controller's round-trip filter then expires every 10 s, and it looks for the
// path's own round trip by holding the flight to a small window for 200 ms and a round trip.
// At four packets, what reached the peer fell to 10-40 % of the path's rate for three tenths of
// a second each time, with every byte waiting behind. At what its model says the path holds, a
// queue beyond that still drains; its bandwidth estimate leans high here (it keeps the bunched
// measures of the start), so the window does not bind, and were the estimate right, the path
// would still be kept full. Also when one datagram in 100 is lost.
TEST(QuicCore, ALongTransferKeepsMostOfThePathsRateEveryTenthOfASecond) {
    struct Case {
        const char* name;
        std::size_t drop_every;
    };
    const Case cases[] = {{"no loss", std::numeric_limits<std::size_t>::max()}, {"one in 100 lost", 100}};
    for (const Case& c : cases) {
        MemoryPath path(bottleneck(c.drop_every));
        ASSERT_TRUE(path.handshake());
        QuicCore& server = *path.server();
        const std::int64_t stream = server.open_stream().value();
        const Timestamp start = path.now();
        constexpr Timestamp tenth = 100'000'000;
        constexpr std::size_t tenths = 220;
        std::vector<std::uint64_t> received(tenths, 0);
        std::optional<std::int64_t> incoming;
        while (path.now() < start + tenths * tenth) {
            if (server.stats().unsent_bytes < 150'000) {
                ASSERT_TRUE(server.append(stream, std::make_shared<const Bytes>(Bytes(32'000, 0x5a))));
            }
            path.run_for(1ms);
            received[std::min(tenths - 1, static_cast<std::size_t>((path.now() - start) / tenth))] +=
                read_arrived(path, incoming);
        }
        // The first second finds the path.
        for (std::size_t i = 10; i < tenths; ++i)
            EXPECT_GE(static_cast<double>(received[i]), 0.4 * bottleneck_rate / 10)
                << c.name << ": the tenth of a second from " << i / 10 << "." << i % 10 << " s";
    }
}

}  // namespace
}  // namespace zanur::link

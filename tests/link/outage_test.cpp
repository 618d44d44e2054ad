// Outage behaviour of the host's connection, read from its packet log on a clock of its own (two
// QuicCores joined in memory over a path that can be cut for seconds). During an outage the host
// keeps probing at a capped interval instead of backing off exponentially; once the peer is
// heard again it probes at once; the round-trip sample taken across the outage does not inflate
// its smoothed RTT. The first flight of a new connection shows the initial congestion window.
// The host is the server side, as in a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "link/memory_path.hpp"
#include "link/quic_core.hpp"
#include "link/quic_options.hpp"

namespace zanur::link {
namespace {

using namespace std::chrono_literals;
using test::LoggedDatagram;
using test::MemoryPath;

Timestamp ns(std::chrono::nanoseconds d) { return static_cast<Timestamp>(d.count()); }
double ms_between(Timestamp from, Timestamp to) { return static_cast<double>(to - from) / 1e6; }

// The first datagram of `log` at or after `from` that is at least `min_size` bytes, if any.
std::optional<Timestamp> first_from(const std::vector<LoggedDatagram>& log, Timestamp from, std::size_t min_size = 0) {
    for (const LoggedDatagram& d : log)
        if (d.at >= from && d.size >= min_size) return d.at;
    return std::nullopt;
}

std::size_t bytes_from(const std::vector<LoggedDatagram>& log, Timestamp from) {
    std::size_t total = 0;
    for (const LoggedDatagram& d : log)
        if (d.at >= from) total += d.size;
    return total;
}

// A connected pair over a near-loopback path (0.1 ms each way), with a stream each way. The
// peer (client) reads the host's stream; with `peer_sends` it writes 1 KiB every 20 ms on its own.
class OutagePath {
public:
    explicit OutagePath(std::shared_ptr<const TransportConfig> host_transport, bool peer_sends = false,
                        QuicOptions quic = quic_options(std::nullopt, false))
        : path_({.quic = quic, .server_transport = std::move(host_transport), .delay = 100us}),
          peer_sends_(peer_sends) {
        if (!path_.handshake()) throw std::runtime_error("no handshake");
        host_stream_ = path_.server()->open_stream().value();
        if (peer_sends_) peer_stream_ = path_.client().open_stream().value();
        // Let the handshake's last packets be acknowledged before the test starts.
        run_for(100ms);
    }

    // Runs the path for `duration` in 20 ms steps, the peer writing at each step if it sends.
    void run_for(std::chrono::milliseconds duration) {
        for (auto left = duration; left > 0ms; left -= 20ms) {
            if (peer_sends_) (void)path_.client().append(*peer_stream_, std::make_shared<const Bytes>(1024, 0xa5));
            path_.run_for(std::min<std::chrono::milliseconds>(left, 20ms));
            drain_peer();
        }
    }
    void host_sends(std::size_t size = 1024) {
        ASSERT_TRUE(path_.server()->append(host_stream_, std::make_shared<const Bytes>(size, 0x5a)));
    }

    MemoryPath& path() { return path_; }
    QuicCore& host() { return *path_.server(); }

private:
    void drain_peer() {
        if (!peer_incoming_) peer_incoming_ = path_.client().take_incoming_stream();
        if (!peer_incoming_) return;
        Bytes chunk;
        while (path_.client().read(*peer_incoming_, 65'536, chunk) == ReadStatus::data) {}
        if (path_.client().take_credit_due()) path_.wake_client();
    }

    MemoryPath path_;
    bool peer_sends_;
    std::int64_t host_stream_ = -1;
    std::optional<std::int64_t> peer_stream_;
    std::optional<std::int64_t> peer_incoming_;
};

struct OutageRun {
    int host_packets = 0;       // sent by the host during the outage
    double largest_gap_ms = 0;  // the host's longest silence during the outage
    double answer_ms = -1;      // from the peer's first packet after the outage to the host's next
    bool survived = false;      // the connection outlived the outage
};

// A host stream: `lead` of traffic, the outage, 0.5 s of traffic again. With `steady` false the
// host sends only one message, at the start of the outage.
OutageRun run_outage(std::shared_ptr<const TransportConfig> host_transport, std::chrono::milliseconds lead,
                     std::chrono::milliseconds outage, bool steady) {
    const bool capped = !host_transport || host_transport->outage_gap.has_value();
    if (!host_transport) host_transport = transport_config(quic_options(std::nullopt, false));
    OutagePath link(host_transport);
    MemoryPath& path = link.path();

    // A steady trickle from the host: 1 KiB every 20 ms before, through and after the outage.
    const auto trickle = [&](std::chrono::milliseconds duration, bool sending) {
        for (auto left = duration; left > 0ms; left -= 20ms) {
            if (sending) link.host_sends();
            link.run_for(20ms);
        }
    };
    trickle(lead, steady);
    const Timestamp outage_start = path.now();
    path.set_cut(true);
    if (!steady) link.host_sends();
    trickle(outage, steady);
    const Timestamp outage_end = path.now();
    path.set_cut(false);
    trickle(500ms, steady);

    OutageRun result;
    result.survived = !link.host().end();
    // The largest silence of the host during the outage (after the first probe timeouts), up to
    // the outage's end: without the cap, either the last gap or the silence after the last probe
    // is at least a third of the outage, whatever the probe timeout's base.
    const Timestamp from = outage_start + ns(300ms), to = outage_end;
    Timestamp previous = 0, largest_gap = 0;
    for (const LoggedDatagram& d : path.server_sent()) {
        if (d.at < from || d.at > to) continue;
        if (previous) largest_gap = std::max(largest_gap, d.at - previous);
        previous = d.at;
        ++result.host_packets;
    }
    if (previous) largest_gap = std::max(largest_gap, to - previous);
    result.largest_gap_ms = static_cast<double>(largest_gap) / 1e6;
    // The first word from the peer after the outage, and the host's next packet.
    const auto heard = first_from(path.server_received(), outage_end);
    const auto answer = heard ? first_from(path.server_sent(), *heard) : std::nullopt;
    if (answer) result.answer_ms = ms_between(*heard, *answer);
    std::printf("outage (%s): %d host packets, largest gap %.0f ms; answered %.1f ms after the peer came back\n",
                capped ? "capped" : "uncapped", result.host_packets, result.largest_gap_ms, result.answer_ms);
    return result;
}

// A steady stream through a 2 s outage: the host keeps probing and answers at once after it.
TEST(LinkOutage, ProbesContinueDuringAnOutageAndResumeAtOnce) {
    const OutageRun run = run_outage(nullptr, 1s, 2s, true);
    EXPECT_TRUE(run.survived);
    EXPECT_GE(run.host_packets, 3);
    EXPECT_LT(run.largest_gap_ms, 900);
    ASSERT_GE(run.answer_ms, 0);
    EXPECT_LT(run.answer_ms, 200);
}

// One message in flight when the peer goes silent for 2.5 s: left to itself the probe timeout
// doubles past 800 ms; with the cap the host keeps probing every 500 ms.
TEST(LinkOutage, TheCapKeepsProbingWhileTheWindowHasRoom) {
    auto uncapped = std::make_shared<TransportConfig>(*transport_config(quic_options(std::nullopt, false)));
    uncapped->outage_gap.reset();
    const OutageRun without_cap = run_outage(uncapped, 500ms, 2500ms, false);
    const OutageRun capped = run_outage(nullptr, 500ms, 2500ms, false);
    EXPECT_GT(without_cap.largest_gap_ms, 780);
    EXPECT_LT(capped.largest_gap_ms, 700);
    EXPECT_GE(capped.host_packets, 4);
}

// When the peer is heard again after an outage, the host's probe leaves at once instead of at
// its next probe timeout. The host's cap is 1.5 s here, so its own probes are far apart; the
// peer keeps sending and its probes reach the host first (the way back stays cut for 1 s more).
TEST(LinkOutage, ThePeerHeardAgainGetsAProbeAtOnce) {
    auto transport = std::make_shared<TransportConfig>(*transport_config(quic_options(std::nullopt, false)));
    transport->outage_gap = 1500ms;
    OutagePath link(transport, true);
    MemoryPath& path = link.path();
    link.run_for(200ms);
    path.set_cut(true);
    link.host_sends();
    link.run_for(2s);
    const Timestamp path_back = path.now();
    path.set_paths(true, false);
    link.run_for(1s);
    path.set_cut(false);

    const auto heard = first_from(path.server_received(), path_back);
    ASSERT_TRUE(heard);
    // A probe carries the message again: a full packet, unlike an acknowledgement.
    const auto probe = first_from(path.server_sent(), *heard, 1000);
    ASSERT_TRUE(probe);
    std::printf("probe %.1f ms after the peer was heard again\n", ms_between(*heard, *probe));
    EXPECT_LT(ms_between(*heard, *probe), 100);
    EXPECT_FALSE(link.host().end());
}

// The host's smoothed round-trip time after an outage whose last probe was held by the path
// and delivered when it came back: the acknowledgement of that probe measures the outage,
// not the path. Returns the growth of the smoothed RTT in ms.
double rtt_growth_across_outage(bool ignore_sample) {
    auto transport = std::make_shared<TransportConfig>(*transport_config(quic_options(std::nullopt, false)));
    transport->outage_gap = 1500ms;  // the host's probes far apart: the held one is old
    transport->ignore_outage_rtt_sample = ignore_sample;
    OutagePath link(transport);
    MemoryPath& path = link.path();
    for (int i = 0; i < 10; ++i) {
        link.host_sends();
        link.run_for(20ms);
    }
    link.run_for(100ms);
    const auto before = link.host().stats().rtt;
    path.hold_last_to_client(true);
    path.set_cut(true);
    link.host_sends();
    link.run_for(2s);
    // Open the path once the host's last packet is at least 600 ms old.
    while (path.now() - path.server_sent().back().at < ns(600ms)) link.run_for(20ms);
    path.set_cut(false);
    link.run_for(300ms);
    const auto after = link.host().stats().rtt;
    EXPECT_FALSE(link.host().end());
    std::printf("smoothed RTT %s the outage sample: %.2f ms -> %.2f ms\n", ignore_sample ? "ignoring" : "taking",
                std::chrono::duration<double, std::milli>(before).count(),
                std::chrono::duration<double, std::milli>(after).count());
    return std::chrono::duration<double, std::milli>(after - before).count();
}

// The first round-trip sample after an outage (at least 600 ms here) leaves the smoothed RTT
// of a near-loopback path alone; taken, it would add an eighth of itself.
TEST(LinkOutage, TheSampleTakenAcrossAnOutageIsIgnored) {
    EXPECT_GT(rtt_growth_across_outage(false), 40);
    EXPECT_LT(rtt_growth_across_outage(true), 20);
}

// The bytes the host sends while nothing comes back: its first flight is the initial
// congestion window (plus a few probes), 240,000 bytes with the congestion switch.
std::size_t first_flight(bool congestion_switch) {
    const auto quic = quic_options(std::nullopt, congestion_switch);
    OutagePath link(transport_config(quic), false, quic);
    link.path().set_cut(true);
    const Timestamp from = link.path().now();
    for (int i = 0; i < 16; ++i) link.host_sends(65'536);
    link.run_for(300ms);
    return bytes_from(link.path().server_sent(), from);
}

TEST(LinkOutage, TheFirstFlightIsTheInitialWindow) {
    const std::size_t cubic = first_flight(false);
    const std::size_t bbr = first_flight(true);
    std::printf("first flight: %zu bytes (CUBIC), %zu bytes (BBR)\n", cubic, bbr);
    // At most one packet beyond the window, and at most a few probes of two packets each.
    const std::size_t probes = 12 * 1452;
    EXPECT_GE(cubic, 12'000u);
    EXPECT_LE(cubic, 12'000u + 1452 + probes);
    EXPECT_GE(bbr, 240'000u);
    EXPECT_LE(bbr, 240'000u + 1452 + probes);
}

}  // namespace
}  // namespace zanur::link

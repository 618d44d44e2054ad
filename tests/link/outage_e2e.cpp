// Outage behaviour seen in the host's packet log: an impairment proxy of our own cuts the path
// for about 2 s. During the outage the host must keep probing at a capped interval instead of
// backing off exponentially; once the peer is heard again it must probe at once; the round-trip
// sample taken across the outage must not inflate its smoothed RTT. The first flight of a new
// connection shows the initial congestion window.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "link/asio_udp_socket.hpp"
#include "link/link_support.hpp"

namespace zanur::link::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Forwards datagrams between one client and a server on loopback. Each direction can be cut;
// while the way to the client is cut, the proxy can keep the latest datagram from the server
// and deliver it when that way opens again, like a link whose buffer held one packet.
class ImpairmentProxy {
public:
    explicit ImpairmentProxy(std::uint16_t server_port) {
        front_ = bound_socket();
        back_ = bound_socket();
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(server_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ImpairmentProxy() {
        stop_ = true;
        thread_.join();
        ::close(front_);
        ::close(back_);
    }
    std::uint16_t port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void set_dropping(bool drop) { set_paths(!drop, !drop); }
    void set_paths(bool to_server, bool to_client) {
        to_server_ = to_server;
        to_client_ = to_client;
    }
    void hold_last_to_client(bool hold) { hold_last_ = hold; }

private:
    static int bound_socket() {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    void to_client(const std::uint8_t* data, std::size_t n) {
        ::sendto(front_, data, n, 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
    }
    void run() {
        std::uint8_t buf[65536];
        std::vector<std::uint8_t> held;
        pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
        while (!stop_) {
            if (to_client_ && !held.empty() && have_client_) {
                to_client(held.data(), held.size());
                held.clear();
            }
            if (::poll(fds, 2, 5) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const auto n = ::recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                client_ = from;
                have_client_ = true;
                if (n > 0 && to_server_)
                    ::sendto(back_, buf, n, 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
            }
            if (fds[1].revents & POLLIN) {
                const auto n = ::recv(back_, buf, sizeof buf, 0);
                if (n > 0 && have_client_) {
                    if (to_client_) to_client(buf, static_cast<std::size_t>(n));
                    else if (hold_last_) held.assign(buf, buf + n);
                }
            }
        }
    }

    int front_ = -1;
    int back_ = -1;
    sockaddr_in server_{};
    sockaddr_in client_{};
    bool have_client_ = false;
    std::atomic<bool> to_server_{true};
    std::atomic<bool> to_client_{true};
    std::atomic<bool> hold_last_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Packet {
    Timestamp at;
    std::size_t size;
};

// The host's packet log, from its endpoint's packet observer.
struct PacketLog {
    void add(bool out, std::size_t size, Timestamp at) {
        std::lock_guard g(mutex);
        (out ? sent : received).push_back({at, size});
    }
    std::vector<Packet> sent_copy() const {
        std::lock_guard g(mutex);
        return sent;
    }
    std::vector<Packet> received_copy() const {
        std::lock_guard g(mutex);
        return received;
    }
    mutable std::mutex mutex;
    std::vector<Packet> sent;
    std::vector<Packet> received;
};

Timestamp stamp(Clock::time_point t) {
    return static_cast<Timestamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

double ms_between(Timestamp from, Timestamp to) { return static_cast<double>(to - from) / 1e6; }

// The first packet of `log` at or after `from` that is at least `min_size` bytes, if any.
std::optional<Timestamp> first_from(const std::vector<Packet>& log, Timestamp from, std::size_t min_size = 0) {
    for (const Packet& p : log)
        if (p.at >= from && p.size >= min_size) return p.at;
    return std::nullopt;
}

std::size_t bytes_from(const std::vector<Packet>& log, Timestamp from) {
    std::size_t total = 0;
    for (const Packet& p : log)
        if (p.at >= from) total += p.size;
    return total;
}

struct OutageRun {
    int host_packets = 0;       // sent by the host during the outage
    double largest_gap_ms = 0;  // the host's longest silence during the outage
    double answer_ms = -1;      // from the peer's first packet after the outage to the host's next
    bool survived = false;      // the connection outlived the outage
};

// A host link through the proxy, wrapped as the host does it. The peer reads channel 6 and
// throws it away; with `peer_sends` it also writes 1 KiB on its own channel 6 every 20 ms.
struct ProxiedLink {
    explicit ProxiedLink(std::shared_ptr<const TransportConfig> host_transport, bool peer_sends = false) {
        const UdpEndpoint loopback(asio::ip::address_v4::loopback(), 0);
        auto ex = rt.context().get_executor();
        auto s = QuicEndpoint::bind_server(ex, loopback, quic_options(std::nullopt, false), std::move(host_transport));
        if (!s) throw std::runtime_error(s.error());
        server = std::move(s).value();
        server->set_packet_observer([log = log](bool out, const UdpEndpoint&, std::size_t size, Timestamp at) {
            log->add(out, size, at);
        });
        proxy.emplace(server->local_address()->port());
        auto socket = AsioUdpSocket::bind(ex, loopback);
        auto c = QuicEndpoint::make(ex, *socket, false, quic_options(std::nullopt, false));
        if (!c) throw std::runtime_error(c.error());
        client = std::move(c).value();
        const UdpEndpoint via(asio::ip::address_v4::loopback(), proxy->port());
        auto connected = run(rt, [&]() -> asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> {
            co_return co_await client->connect(via, std::string(link_server_name));
        });
        if (!connected) throw std::runtime_error(display_text(connected.error()));
        peer_conn = *connected;
        auto accepted = run(rt, [&]() -> asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> {
            co_return co_await server->accept();
        });
        if (!accepted || !*accepted) throw std::runtime_error("no connection");
        host_conn = *accepted;
        host = LinkConnection::from_quic(ex, spawn_link_task(ex, host_conn), std::nullopt, std::nullopt);
        host->notify(sink);
        auto peer_link = spawn_link_task(ex, peer_conn);
        asio::co_spawn(ex, [peer_link]() -> asio::awaitable<void> {
            while (auto item = co_await recv_kind(*peer_link, 6)) if (!item->chunk) break;
        }, asio::detached);
        if (peer_sends) {
            auto stream = peer_conn->open_stream();
            if (!stream) throw std::runtime_error("no peer stream");
            asio::co_spawn(ex, [conn = peer_conn, id = *stream]() -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor);
                if (!co_await conn->write(id, std::make_shared<const Bytes>(1, 6))) co_return;
                for (;;) {
                    if (!co_await conn->write(id, std::make_shared<const Bytes>(1024, 0xa5))) co_return;
                    timer.expires_after(20ms);
                    co_await timer.async_wait(asio::use_awaitable);
                }
            }, asio::detached);
        }
        // Let the handshake's last packets be acknowledged before the test starts.
        std::this_thread::sleep_for(100ms);
    }
    ~ProxiedLink() {
        host->close(close_code::normal_close);
        peer_conn->close(0, {});
    }

    Runtime rt;
    std::shared_ptr<PacketLog> log = std::make_shared<PacketLog>();
    std::optional<QuicEndpoint> server;
    std::optional<ImpairmentProxy> proxy;
    std::optional<QuicEndpoint> client;
    std::shared_ptr<QuicConnection> host_conn;
    std::shared_ptr<QuicConnection> peer_conn;
    std::shared_ptr<LinkConnection> host;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// A host stream through the proxy: `lead` of traffic, the outage, 0.5 s of traffic again.
// With `steady` false the host sends only one message, at the start of the outage.
OutageRun run_outage(std::shared_ptr<const TransportConfig> host_transport, std::chrono::milliseconds lead,
                     std::chrono::milliseconds outage, bool steady) {
    OutageRun result;
    const bool server_has_cap = !host_transport || host_transport->outage_gap.has_value();
    ProxiedLink link(std::move(host_transport));
    ImpairmentProxy& proxy = *link.proxy;
    const auto& host = link.host;

    // A steady trickle from the host: 1 KiB every 20 ms before, through and after the outage.
    const auto start = Clock::now();
    const auto outage_start = start + lead;
    const auto outage_end = outage_start + outage;
    const auto finish = outage_end + 500ms;
    bool dropping = false;
    bool sent_in_outage = false;
    while (Clock::now() < finish) {
        const auto now = Clock::now();
        if (!dropping && now >= outage_start && now < outage_end) {
            proxy.set_dropping(true);
            dropping = true;
        } else if (dropping && now >= outage_end) {
            proxy.set_dropping(false);
            dropping = false;
        }
        if (steady || (dropping && !sent_in_outage)) {
            host->send_on_channel(0, std::make_shared<const Bytes>(1024, 0x5a));
            sent_in_outage = dropping;
        }
        std::this_thread::sleep_for(20ms);
    }
    result.survived = !link.host_conn->end();

    const auto sent = link.log->sent_copy();
    const auto received = link.log->received_copy();
    // The largest silence of the host during the outage (after the first probe timeouts),
    // up to the outage's end: without the cap, either the last gap or the silence after the
    // last probe is at least a third of the outage, whatever the probe timeout's base.
    const Timestamp from = stamp(outage_start + 300ms), to = stamp(outage_end);
    Timestamp previous = 0, largest_gap = 0;
    int during = 0;
    for (const Packet& p : sent) {
        if (p.at < from || p.at > to) continue;
        if (previous) largest_gap = std::max(largest_gap, p.at - previous);
        previous = p.at;
        ++during;
    }
    if (previous) largest_gap = std::max(largest_gap, to - previous);
    // The first word from the peer after the outage, and the host's next packet.
    const auto first_heard = first_from(received, stamp(outage_end));
    const auto answer = first_heard ? first_from(sent, *first_heard) : std::nullopt;
    result.host_packets = during;
    result.largest_gap_ms = static_cast<double>(largest_gap) / 1e6;
    if (answer) result.answer_ms = ms_between(*first_heard, *answer);
    std::printf("outage (%s): %d host packets, largest gap %.0f ms; answered %.1f ms after the peer came back\n",
                server_has_cap ? "capped" : "uncapped", result.host_packets, result.largest_gap_ms, result.answer_ms);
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
// doubles past 800 ms; with the cap the host keeps probing every 500 ms. Both runs at once.
TEST(LinkOutage, TheCapKeepsProbingWhileTheWindowHasRoom) {
    auto uncapped = test_transport();
    uncapped->outage_gap.reset();
    auto without_cap = std::async(std::launch::async, [&] { return run_outage(uncapped, 500ms, 2500ms, false); });
    const OutageRun capped = run_outage(nullptr, 500ms, 2500ms, false);
    EXPECT_GT(without_cap.get().largest_gap_ms, 780);
    EXPECT_LT(capped.largest_gap_ms, 700);
    EXPECT_GE(capped.host_packets, 4);
}

// When the peer is heard again after an outage, the host's probe leaves at once instead of at
// its next probe timeout. The host's cap is 1.5 s here, so its own probes are far apart; the
// peer keeps sending and its probes reach the host first (the way back stays cut for 1 s more).
TEST(LinkOutage, ThePeerHeardAgainGetsAProbeAtOnce) {
    auto transport = test_transport();
    transport->outage_gap = 1500ms;
    ProxiedLink link(transport, true);
    std::this_thread::sleep_for(200ms);
    link.proxy->set_dropping(true);
    link.host->send_on_channel(0, std::make_shared<const Bytes>(1024, 0x5a));
    std::this_thread::sleep_for(2s);
    const Timestamp path_back = now_timestamp();
    link.proxy->set_paths(true, false);
    std::this_thread::sleep_for(1s);
    link.proxy->set_dropping(false);

    const auto heard = first_from(link.log->received_copy(), path_back);
    ASSERT_TRUE(heard);
    // A probe carries the message again: a full packet, unlike an acknowledgement.
    const auto probe = first_from(link.log->sent_copy(), *heard, 1000);
    ASSERT_TRUE(probe);
    std::printf("probe %.1f ms after the peer was heard again\n", ms_between(*heard, *probe));
    EXPECT_LT(ms_between(*heard, *probe), 100);
    EXPECT_FALSE(link.host_conn->end());
}

// The host's smoothed round-trip time after an outage whose last probe was held by the path
// and delivered when it came back: the acknowledgement of that probe measures the outage,
// not the path. Returns the growth of the smoothed RTT in ms.
double rtt_growth_across_outage(bool ignore_sample) {
    auto transport = test_transport();
    transport->outage_gap = 1500ms;  // the host's probes far apart: the held one is old
    transport->ignore_outage_rtt_sample = ignore_sample;
    ProxiedLink link(transport);
    for (int i = 0; i < 10; ++i) {
        link.host->send_on_channel(0, std::make_shared<const Bytes>(1024, 0x5a));
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
    const auto before = link.host_conn->stats().rtt;
    link.proxy->hold_last_to_client(true);
    link.proxy->set_dropping(true);
    link.host->send_on_channel(0, std::make_shared<const Bytes>(1024, 0x5a));
    std::this_thread::sleep_for(2s);
    // Open the path once the host's last packet is at least 600 ms old.
    const auto give_up = Clock::now() + 3s;
    while (Clock::now() < give_up) {
        const auto sent = link.log->sent_copy();
        if (!sent.empty() && now_timestamp() - sent.back().at >= 600'000'000) break;
        std::this_thread::sleep_for(5ms);
    }
    link.proxy->set_dropping(false);
    std::this_thread::sleep_for(300ms);
    const auto after = link.host_conn->stats().rtt;
    EXPECT_FALSE(link.host_conn->end());
    const double growth = std::chrono::duration<double, std::milli>(after - before).count();
    std::printf("smoothed RTT %s the outage sample: %.2f ms -> %.2f ms\n", ignore_sample ? "ignoring" : "taking",
                std::chrono::duration<double, std::milli>(before).count(),
                std::chrono::duration<double, std::milli>(after).count());
    return growth;
}

// The first round-trip sample after an outage (at least 600 ms here) leaves the smoothed RTT
// of a loopback path alone; taken, it would add an eighth of itself. Both runs at once.
TEST(LinkOutage, TheSampleTakenAcrossAnOutageIsIgnored) {
    auto taken = std::async(std::launch::async, [] { return rtt_growth_across_outage(false); });
    const double ignored = rtt_growth_across_outage(true);
    EXPECT_GT(taken.get(), 40);
    EXPECT_LT(ignored, 20);
}

// The bytes the host sends while nothing comes back: its first flight is the initial
// congestion window (plus a few probes), 240,000 bytes with the congestion switch.
std::size_t first_flight(bool congestion_switch) {
    ProxiedLink link(transport_config(quic_options(std::nullopt, congestion_switch)));
    link.proxy->set_dropping(true);
    const Timestamp from = now_timestamp();
    for (int i = 0; i < 16; ++i) link.host->send_on_channel(0, std::make_shared<const Bytes>(65'536, 0x5a));
    std::this_thread::sleep_for(300ms);
    return bytes_from(link.log->sent_copy(), from);
}

TEST(LinkOutage, TheFirstFlightIsTheInitialWindow) {
    auto bbr = std::async(std::launch::async, [] { return first_flight(true); });
    const std::size_t cubic = first_flight(false);
    const std::size_t bbr_bytes = bbr.get();
    std::printf("first flight: %zu bytes (CUBIC), %zu bytes (BBR)\n", cubic, bbr_bytes);
    // At most one packet beyond the window, and at most a few probes of two packets each.
    const std::size_t probes = 12 * 1452;
    EXPECT_GE(cubic, 12'000u);
    EXPECT_LE(cubic, 12'000u + 1452 + probes);
    EXPECT_GE(bbr_bytes, 240'000u);
    EXPECT_LE(bbr_bytes, 240'000u + 1452 + probes);
}

// A peer that vanishes while data is in flight cannot hold a graceful close: once nothing has
// been acknowledged for the stall limit, the host sends its close instead of waiting for the
// idle timeout.
TEST(LinkOutage, ACloseGivesUpOnAPeerThatVanished) {
    ProxiedLink link(nullptr);
    for (int i = 0; i < 32; ++i) link.host->send_on_channel(0, std::make_shared<const Bytes>(65'536, 0x5a));
    link.proxy->set_dropping(true);
    const auto asked = Clock::now();
    link.host->close(close_code::normal_close);
    ASSERT_TRUE(link.sink->wait_for([](auto& ev) { return !ev.empty() && ev.back()[0] == event_kind::closed; }, 30s));
    const auto waited = Clock::now() - asked;
    // A local close (not the 40 s idle timeout), after the peer had its chance.
    EXPECT_EQ(link.sink->events().back(), bytes({6, 0x08, 0x03, 0}));
    EXPECT_GE(waited, 2s);
    EXPECT_LT(waited, 20s);
}

}  // namespace
}  // namespace zanur::link::test

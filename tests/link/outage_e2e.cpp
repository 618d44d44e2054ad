// Outage behaviour seen in the host's packet log: an impairment proxy of our own drops every
// datagram for 2 s while the host keeps a stream going. During the outage the host must keep
// probing at a capped interval instead of backing off exponentially, and once the peer is
// heard again it must answer at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "link/asio_udp_socket.hpp"
#include "link/link_support.hpp"

namespace zanur::link::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Forwards datagrams between one client and a server on loopback, or drops them all.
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
    void set_dropping(bool drop) { drop_ = drop; }

private:
    static int bound_socket() {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    void run() {
        std::uint8_t buf[65536];
        pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const auto n = ::recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                client_ = from;
                have_client_ = true;
                if (n > 0 && !drop_)
                    ::sendto(back_, buf, n, 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
            }
            if (fds[1].revents & POLLIN) {
                const auto n = ::recv(back_, buf, sizeof buf, 0);
                if (n > 0 && !drop_ && have_client_)
                    ::sendto(front_, buf, n, 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
            }
        }
    }

    int front_ = -1;
    int back_ = -1;
    sockaddr_in server_{};
    sockaddr_in client_{};
    bool have_client_ = false;
    std::atomic<bool> drop_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct PacketLog {
    void add(bool out, Timestamp at) {
        std::lock_guard g(mutex);
        (out ? sent : received).push_back(at);
    }
    std::mutex mutex;
    std::vector<Timestamp> sent;
    std::vector<Timestamp> received;
};

Timestamp stamp(Clock::time_point t) {
    return static_cast<Timestamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

struct OutageRun {
    int host_packets = 0;       // sent by the host during the outage
    double largest_gap_ms = 0;  // the host's longest silence during the outage
    double answer_ms = -1;      // from the peer's first packet after the outage to the host's next
    bool survived = false;      // the connection outlived the outage
};

// A host link through the proxy, wrapped as the host does it; the peer reads channel 6 and
// throws it away.
struct ProxiedLink {
    explicit ProxiedLink(std::shared_ptr<const TransportConfig> host_transport) {
        const UdpEndpoint loopback(asio::ip::address_v4::loopback(), 0);
        auto ex = rt.context().get_executor();
        auto s = QuicEndpoint::bind_server(ex, loopback, quic_options(std::nullopt, false), std::move(host_transport));
        if (!s) throw std::runtime_error(s.error());
        server = std::move(s).value();
        server->set_packet_observer([log = log](bool out, const UdpEndpoint&, std::size_t, Timestamp at) {
            log->add(out, at);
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
        auto accepted = run(rt, [&]() -> asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> {
            co_return co_await server->accept();
        });
        if (!accepted || !*accepted) throw std::runtime_error("no connection");
        host_conn = *accepted;
        host = LinkConnection::from_quic(ex, spawn_link_task(ex, host_conn), std::nullopt, std::nullopt);
        host->notify(sink);
        auto peer_link = spawn_link_task(ex, *connected);
        asio::co_spawn(ex, [peer_link]() -> asio::awaitable<void> {
            while (auto item = co_await recv_kind(*peer_link, 6)) if (!item->chunk) break;
        }, asio::detached);
    }

    Runtime rt;
    std::shared_ptr<PacketLog> log = std::make_shared<PacketLog>();
    std::optional<QuicEndpoint> server;
    std::optional<ImpairmentProxy> proxy;
    std::optional<QuicEndpoint> client;
    std::shared_ptr<QuicConnection> host_conn;
    std::shared_ptr<LinkConnection> host;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// A host stream through the proxy: 1 s of traffic, the outage, 1 s of traffic again.
// With `steady` false the host sends only one message, at the start of the outage.
OutageRun run_outage(std::shared_ptr<const TransportConfig> host_transport, std::chrono::seconds outage,
                     bool steady) {
    OutageRun result;
    const bool server_has_cap = !host_transport || host_transport->outage_gap.has_value();
    ProxiedLink link(std::move(host_transport));
    ImpairmentProxy& proxy = *link.proxy;
    const auto& host = link.host;
    const auto& log = link.log;

    // A steady trickle from the host: 1 KiB every 20 ms for 1 s, through a 2 s outage, and 1 s after.
    const auto start = Clock::now();
    const auto outage_start = start + 1s;
    const auto outage_end = outage_start + outage;
    const auto finish = outage_end + 1s;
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

    std::vector<Timestamp> sent, received;
    {
        std::lock_guard g(log->mutex);
        sent = log->sent;
        received = log->received;
    }
    // The largest silence of the host during the outage (after the first probe timeouts).
    const Timestamp from = stamp(outage_start + 300ms), to = stamp(outage_end);
    Timestamp previous = 0, largest_gap = 0;
    int during = 0;
    for (Timestamp t : sent) {
        if (t < from || t > to) continue;
        if (previous) largest_gap = std::max(largest_gap, t - previous);
        previous = t;
        ++during;
    }
    // The first word from the peer after the outage, and the host's next packet.
    Timestamp first_heard = 0, answer = 0;
    for (Timestamp t : received)
        if (t >= stamp(outage_end)) {
            first_heard = t;
            break;
        }
    for (Timestamp t : sent)
        if (first_heard && t >= first_heard) {
            answer = t;
            break;
        }
    result.host_packets = during;
    result.largest_gap_ms = static_cast<double>(largest_gap) / 1e6;
    if (first_heard && answer) result.answer_ms = static_cast<double>(answer - first_heard) / 1e6;
    std::printf("outage (%s): %d host packets, largest gap %.0f ms; answered %.1f ms after the peer came back\n",
                server_has_cap ? "capped" : "uncapped", result.host_packets, result.largest_gap_ms, result.answer_ms);
    host->close(close_code::normal_close);
    return result;
}

// A steady stream through a 2 s outage: the host keeps probing and answers at once after it.
TEST(LinkOutage, ProbesContinueDuringAnOutageAndResumeAtOnce) {
    const OutageRun run = run_outage(nullptr, 2s, true);
    EXPECT_TRUE(run.survived);
    EXPECT_GE(run.host_packets, 3);
    EXPECT_LT(run.largest_gap_ms, 900);
    ASSERT_GE(run.answer_ms, 0);
    EXPECT_LT(run.answer_ms, 200);
}

// One message in flight when the peer goes silent for 4 s: left to itself the probe timeout
// doubles past a second; with the cap the host keeps probing at about 500 ms.
TEST(LinkOutage, TheCapKeepsProbingWhileTheWindowHasRoom) {
    auto uncapped = test_transport();
    uncapped->outage_gap.reset();
    EXPECT_GT(run_outage(uncapped, 4s, false).largest_gap_ms, 900);
    EXPECT_LT(run_outage(nullptr, 4s, false).largest_gap_ms, 900);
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

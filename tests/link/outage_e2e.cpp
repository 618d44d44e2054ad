// An outage on real sockets: an impairment proxy of our own on loopback cuts the path between
// the host's endpoint and a peer for 2 s. The host's connection outlives it, keeps probing
// through it and answers the peer once it is heard again; a close gives up on a peer that
// vanished. How the probes are spaced, when the answer leaves and what the round-trip estimate
// makes of the outage are checked on a clock of their own in outage_test.cpp, as figures here.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "fixtures/eventually.hpp"
#include "link/asio_udp_socket.hpp"
#include "link/link_support.hpp"

namespace zanur::link::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Forwards datagrams between one client and a server on loopback; the path can be cut.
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
    void set_dropping(bool drop) { dropping_ = drop; }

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
        pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds, 2, 5) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const auto n = ::recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                client_ = from;
                have_client_ = true;
                if (n > 0 && !dropping_)
                    ::sendto(back_, buf, n, 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
            }
            if (fds[1].revents & POLLIN) {
                const auto n = ::recv(back_, buf, sizeof buf, 0);
                if (n > 0 && have_client_ && !dropping_) to_client(buf, static_cast<std::size_t>(n));
            }
        }
    }

    int front_ = -1;
    int back_ = -1;
    sockaddr_in server_{};
    sockaddr_in client_{};
    bool have_client_ = false;
    std::atomic<bool> dropping_{false};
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

double ms_between(Timestamp from, Timestamp to) { return static_cast<double>(to - from) / 1e6; }

// The first packet of `log` at or after `from` that is at least `min_size` bytes, if any.
std::optional<Timestamp> first_from(const std::vector<Packet>& log, Timestamp from, std::size_t min_size = 0) {
    for (const Packet& p : log)
        if (p.at >= from && p.size >= min_size) return p.at;
    return std::nullopt;
}

struct OutageRun {
    int host_packets = 0;       // sent by the host during the outage
    double largest_gap_ms = 0;  // the host's longest silence during the outage
    double answer_ms = -1;      // from the peer's first packet after the outage to the host's next
    bool survived = false;      // the connection outlived the outage
};

// A host link through the proxy, wrapped as the host does it. The peer reads channel 6 and
// throws it away.
struct ProxiedLink {
    explicit ProxiedLink(std::shared_ptr<const TransportConfig> host_transport) {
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
        host = LinkConnection::from_quic(ex, open_link(host_conn), std::nullopt, std::nullopt);
        host->notify(sink);
        auto peer_link = open_link(peer_conn);
        asio::co_spawn(ex, [peer_link]() -> asio::awaitable<void> {
            while (auto item = co_await recv_kind(*peer_link, 6)) if (!item->chunk) break;
        }, asio::detached);
        // The handshake's last packets are acknowledged before the test starts.
        const bool settled = zanur::test::eventually([&] {
            return host_conn->stats().bytes_in_flight == 0 && peer_conn->stats().bytes_in_flight == 0;
        });
        if (!settled) throw std::runtime_error("the handshake's packets were never acknowledged");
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

// A steady host stream through the proxy: 1 s of traffic, the outage, 0.5 s of traffic again.
OutageRun run_outage(std::chrono::milliseconds outage) {
    OutageRun result;
    ProxiedLink link(nullptr);
    ImpairmentProxy& proxy = *link.proxy;
    const auto send_for = [&](std::chrono::milliseconds duration) {
        const auto until = Clock::now() + duration;
        while (Clock::now() < until) {
            link.host->send_on_channel(0, std::make_shared<const Bytes>(1024, 0x5a));
            std::this_thread::sleep_for(20ms);
        }
    };
    send_for(1s);
    proxy.set_dropping(true);
    const Timestamp outage_start = now_timestamp();
    send_for(outage);
    const Timestamp outage_end = now_timestamp();
    proxy.set_dropping(false);
    send_for(500ms);
    result.survived = !link.host_conn->end();

    const auto sent = link.log->sent_copy();
    const auto received = link.log->received_copy();
    Timestamp previous = outage_start, largest_gap = 0;
    for (const Packet& p : sent) {
        if (p.at < outage_start || p.at > outage_end) continue;
        largest_gap = std::max(largest_gap, p.at - previous);
        previous = p.at;
        ++result.host_packets;
    }
    largest_gap = std::max(largest_gap, outage_end - previous);
    // The first word from the peer after the outage, and the host's next packet.
    const auto first_heard = first_from(received, outage_end);
    const auto answer = first_heard ? first_from(sent, *first_heard) : std::nullopt;
    result.largest_gap_ms = static_cast<double>(largest_gap) / 1e6;
    if (answer) result.answer_ms = ms_between(*first_heard, *answer);
    std::printf("outage: %d host packets, largest gap %.0f ms; answered %.1f ms after the peer came back\n",
                result.host_packets, result.largest_gap_ms, result.answer_ms);
    return result;
}

// A steady stream through a 2 s outage: the connection outlives it, the host keeps probing
// during it (every 500 ms at most when the machine keeps up) and answers the peer after it.
TEST(LinkOutage, ASteadyStreamOutlivesAnOutage) {
    const OutageRun run = run_outage(2s);
    EXPECT_TRUE(run.survived);
    EXPECT_GE(run.host_packets, 2);
    EXPECT_GE(run.answer_ms, 0) << "the host never answered the peer after the outage";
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

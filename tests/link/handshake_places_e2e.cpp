// A server endpoint's handshake places against Initials that arrive while every place is held,
// on loopback, with clients driven packet by packet: a client whose handshake holds the only
// place keeps it when a tokened Initial carrying nothing readable comes to take it over, and when
// its own Finished and another Initial of its address are read in one batch; a client whose
// Initial waits in the endpoint's line keeps its turn there, its address's one failure before
// notwithstanding.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "link/link_support.hpp"
#include "link/quic_core.hpp"
#include "link/quic_endpoint.hpp"
#include "link/tls_config.hpp"

namespace zanur::link {
namespace {

using namespace std::chrono_literals;

// A plain UDP socket on a loopback address of its own.
class Udp {
public:
    explicit Udp(const char* address) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot bind a UDP socket");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        endpoint_ = UdpEndpoint(boost::asio::ip::make_address_v4(address), ntohs(a.sin_port));
    }
    ~Udp() { ::close(fd_); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    const UdpEndpoint& endpoint() const { return endpoint_; }

    void send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to.port());
        a.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within `limit`.
    std::optional<Bytes> receive(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        Bytes b(65536);
        const auto n = ::recv(fd_, b.data(), b.size(), 0);
        if (n < 0) return std::nullopt;
        b.resize(static_cast<std::size_t>(n));
        return b;
    }

private:
    int fd_;
    UdpEndpoint endpoint_;
};

bool is_retry(const Bytes& d) { return !d.empty() && (d[0] & 0xf0) == 0xf0; }

// A client Initial that ngtcp2_accept takes (QUIC version 1, 1,200 bytes) but whose protected
// payload is random bytes: nothing in it can be read.
Bytes unreadable_initial(const Bytes& dcid, const Bytes& scid, const Bytes& token) {
    Bytes d{0xc3, 0, 0, 0, 1};
    d.push_back(static_cast<std::uint8_t>(dcid.size()));
    d.insert(d.end(), dcid.begin(), dcid.end());
    d.push_back(static_cast<std::uint8_t>(scid.size()));
    d.insert(d.end(), scid.begin(), scid.end());
    // Token length as a variable-length integer of two bytes.
    d.push_back(static_cast<std::uint8_t>(0x40 | (token.size() >> 8)));
    d.push_back(static_cast<std::uint8_t>(token.size() & 0xff));
    d.insert(d.end(), token.begin(), token.end());
    const std::size_t rest = 1200 - d.size() - 2;
    d.push_back(static_cast<std::uint8_t>(0x40 | (rest >> 8)));
    d.push_back(static_cast<std::uint8_t>(rest & 0xff));
    std::mt19937 random(7);
    for (std::size_t i = 0; i < rest; ++i) d.push_back(static_cast<std::uint8_t>(random()));
    return d;
}

// The server's new connection ID and the token of a Retry.
struct RetryParts {
    Bytes scid;
    Bytes token;
};
RetryParts parse_retry(const Bytes& d) {
    std::size_t at = 5;
    at += 1 + d[at];  // our source connection ID, echoed
    const std::size_t scid_len = d[at];
    RetryParts r;
    r.scid.assign(d.begin() + static_cast<long>(at) + 1, d.begin() + static_cast<long>(at + 1 + scid_len));
    at += 1 + scid_len;
    r.token.assign(d.begin() + static_cast<long>(at), d.end() - 16);  // the integrity tag last
    return r;
}

// A client connection driven by hand over its own socket.
struct Client {
    Client(const Udp& socket, const UdpEndpoint& server) : socket(socket), server(server) {
        const auto options = quic_options(std::nullopt, false);
        core = QuicCore::connect(TlsConfig::client(options).value(), transport_config(options), socket.endpoint(), server,
                                 std::string(link_server_name), ResetSecret{}, now_timestamp())
                   .value();
    }
    // What the connection has to send now.
    std::vector<Bytes> flight() {
        std::vector<Bytes> out;
        core->write(now_timestamp(), [&](const UdpEndpoint&, std::span<const std::uint8_t> b) { out.emplace_back(b.begin(), b.end()); }, 16);
        return out;
    }
    void send_flight() {
        for (const auto& d : flight()) socket.send(server, d);
    }
    void take(const Bytes& d) { core->receive(d, server, now_timestamp()); }
    // Sends its Initial and takes the Retry that answers it; false when none came.
    bool follow_retry() {
        send_flight();
        const auto retry = socket.receive(2s);
        if (!retry || !is_retry(*retry)) return false;
        take(*retry);
        return true;
    }
    // Exchanges packets for `span`, as an endpoint's thread would: its timers, what it has to
    // send (paced), what arrives. Stops early once it ended.
    void exchange(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until && !core->end()) {
            if (core->expiry() <= now_timestamp()) core->handle_expiry(now_timestamp());
            send_flight();
            if (auto d = socket.receive(5ms)) take(*d);
        }
    }

    const Udp& socket;
    UdpEndpoint server;
    std::unique_ptr<QuicCore> core;
};

// A server endpoint with one handshake place, which a handshake holds past its grace at once.
struct OnePlaceServer {
    explicit OnePlaceServer(std::size_t per_address, std::optional<admission::Budget> all_starts = std::nullopt)
        : OnePlaceServer([&](AcceptLimits& limits) {
              limits.places.per_source = per_address;
              if (all_starts) limits.book.in_all = *all_starts;
          }) {}
    // One place held past its grace at once, as `adjust` leaves it.
    explicit OnePlaceServer(const std::function<void(AcceptLimits&)>& adjust) {
        auto transport = test::test_transport();
        transport->accept.places.places = 1;
        transport->accept.places.grace = 0ms;
        adjust(transport->accept);
        auto s = QuicEndpoint::bind_server(rt.context().get_executor(), UdpEndpoint(boost::asio::ip::address_v4::loopback(), 0),
                                           quic_options(std::nullopt, false), transport);
        if (!s) throw std::runtime_error(s.error());
        server.emplace(std::move(s).value());
        address = server->local_address().value();
    }
    // True when the endpoint hands a connection to its acceptor within `limit`.
    bool accepts_one(std::chrono::seconds limit) {
        try {
            return test::run(rt, [this]() -> boost::asio::awaitable<bool> { co_return (co_await server->accept()).has_value(); },
                             limit);
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    Runtime rt;
    std::optional<QuicEndpoint> server;
    UdpEndpoint address;
};

TEST(HandshakePlaces, ATokenedInitialWithNothingReadableLeavesTheHandshakeItCameToReplace) {
    OnePlaceServer s(1);
    Udp holder_socket("127.0.0.2");
    Client holder(holder_socket, s.address);
    holder.send_flight();
    const auto answer = holder_socket.receive(2s);
    ASSERT_TRUE(answer) << "the holder's handshake did not start";

    // With every place held, a tokenless Initial is asked to prove its address first.
    Udp stranger("127.0.0.3");
    const Bytes scid(8, 0x33);
    stranger.send(s.address, unreadable_initial(Bytes(16, 0x11), scid, {}));
    auto retry = stranger.receive(2s);
    ASSERT_TRUE(retry && is_retry(*retry));
    const RetryParts parts = parse_retry(*retry);
    // It comes back with the token, and nothing in its Initial can be read.
    stranger.send(s.address, unreadable_initial(parts.scid, scid, parts.token));
    // The endpoint reads a socket's datagrams in order: a Retry for the next one means it has
    // read that one.
    stranger.send(s.address, unreadable_initial(Bytes(16, 0x22), scid, {}));
    retry = stranger.receive(2s);
    ASSERT_TRUE(retry && is_retry(*retry));

    // The holder's handshake goes on where it was.
    holder.take(*answer);
    holder.exchange(500ms);
    EXPECT_TRUE(holder.core->handshake_completed());
    EXPECT_FALSE(holder.core->end());
    EXPECT_TRUE(s.accepts_one(5s));
}

TEST(HandshakePlaces, AHandshakeCompletedInABatchIsNotGivenUpForAnInitialLaterInIt) {
    OnePlaceServer s(2);
    Udp socket("127.0.0.2");
    Client first(socket, s.address);
    // The first client's handshake until its Finished is ready, kept back with everything else
    // it has to send then (paced over a few milliseconds).
    first.send_flight();
    while (!first.core->handshake_completed()) {
        const auto d = socket.receive(2s);
        ASSERT_TRUE(d) << "the first handshake did not go on";
        first.take(*d);
    }
    std::vector<Bytes> finished;
    for (const auto until = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < until;) {
        if (first.core->expiry() <= now_timestamp()) first.core->handle_expiry(now_timestamp());
        for (auto& d : first.flight()) finished.push_back(std::move(d));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(finished.empty());

    // A second client of the same address: its Initial gets a Retry (the address started a
    // handshake lately), and its next Initial, with the token, is kept back too.
    Udp other_socket("127.0.0.2");
    Client second(other_socket, s.address);
    ASSERT_TRUE(second.follow_retry());
    const std::vector<Bytes> tokened = second.flight();
    ASSERT_FALSE(tokened.empty());

    // The link thread is held while both go out, so that it reads them in one batch: the
    // Finished first, then the Initial.
    Udp marker("127.0.0.4");
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    s.server->set_packet_observer([&, marker_from = marker.endpoint()](bool outgoing, const UdpEndpoint& peer, std::size_t, Timestamp) {
        if (outgoing || peer != marker_from) return;
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, 5s, [&] { return release; });
    });
    marker.send(s.address, Bytes{0});
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return held; }));
    }
    for (const auto& d : finished) socket.send(s.address, d);
    for (const auto& d : tokened) other_socket.send(s.address, d);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();

    // The first connection is whole: handed to the acceptor, and never closed.
    EXPECT_TRUE(s.accepts_one(5s));
    first.exchange(500ms);
    EXPECT_FALSE(first.core->end());
}

// A client whose Initial, with its Retry token, finds the only place held within its grace waits
// for it: the endpoint keeps the Initial and starts its handshake when the holder's grace is over,
// and the client, which only sent its Initial again meanwhile, completes it.
TEST(HandshakePlaces, AnInitialThatFindsNoPlaceWaitsForOneAndItsHandshakeStartsThen) {
    // Every client proves its address first, so that the holder's place is no stranger's to take.
    OnePlaceServer s([](AcceptLimits& limits) {
        limits.places.grace = 600ms;
        limits.unvalidated = 0;
    });
    Udp holder_socket("127.0.0.2");
    Client holder(holder_socket, s.address);
    ASSERT_TRUE(holder.follow_retry());
    holder.send_flight();
    ASSERT_TRUE(holder_socket.receive(2s)) << "the holder's handshake did not start";
    // The holder stalls from here on.

    Udp waiter_socket("127.0.0.3");
    Client waiter(waiter_socket, s.address);
    ASSERT_TRUE(waiter.follow_retry()) << "with every place held, a client first proves its address";
    const auto sent = std::chrono::steady_clock::now();
    waiter.send_flight();  // its Initial with the token: no place yet
    const auto answer = waiter_socket.receive(3s);
    const auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(answer) << "the waiting Initial was never answered";
    EXPECT_GT(waited, 300ms) << "answered before the holder's grace was over";
    waiter.take(*answer);
    waiter.exchange(1s);
    EXPECT_TRUE(waiter.core->handshake_completed());
    EXPECT_TRUE(s.accepts_one(5s));
}

// The endpoint's own line: a client whose address failed once (its last handshake timed out), and
// which has nothing else under way, waits for a place in a full line as anyone does; a newcomer
// whose address never failed is turned away rather than take its turn, and the client's handshake
// starts once the place frees.
TEST(HandshakePlaces, AClientWhoseAddressFailedOnceKeepsItsTurnInAFullLine) {
    OnePlaceServer s([](AcceptLimits& limits) {
        limits.places.grace = 5s;  // the holder's place is nobody's to take
        limits.line.capacity = 1;
        limits.unvalidated = 0;
        limits.handshake_timeout = 800ms;
    });
    // The person's first try stalls until its handshake times out: its address failed once.
    Udp person_socket("127.0.0.2");
    {
        Client first(person_socket, s.address);
        ASSERT_TRUE(first.follow_retry());
        first.send_flight();
        ASSERT_TRUE(person_socket.receive(2s)) << "the first handshake did not start";
        for (const auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;)
            (void)person_socket.receive(100ms);
    }
    // Its next try and a newcomer's each hold a token, ready.
    Udp again_socket("127.0.0.2");
    Client again(again_socket, s.address);
    ASSERT_TRUE(again.follow_retry());
    Udp newcomer_socket("127.0.0.4");
    Client newcomer(newcomer_socket, s.address);
    ASSERT_TRUE(newcomer.follow_retry());

    // A stranger's handshake takes the only place and stalls.
    Udp holder_socket("127.0.0.3");
    Client holder(holder_socket, s.address);
    ASSERT_TRUE(holder.follow_retry());
    holder.send_flight();
    ASSERT_TRUE(holder_socket.receive(2s)) << "the holder's handshake did not start";

    // The person's Initial waits in the line; the newcomer's finds it full.
    again.send_flight();
    std::this_thread::sleep_for(50ms);
    newcomer.send_flight();

    // The holder's handshake times out: the place is the person's.
    const auto answer = again_socket.receive(3s);
    ASSERT_TRUE(answer) << "the person's Initial lost its turn";
    again.take(*answer);
    again.exchange(1s);
    EXPECT_TRUE(again.core->handshake_completed());
    EXPECT_FALSE(newcomer_socket.receive(200ms)) << "the newcomer was turned away";
}

// A client whose handshake ended (here: it timed out) may send its Initial with the token again
// while the token lasts, as a retransmission that came late would: the endpoint takes it as a
// newcomer and starts a handshake again, having forgotten the Initial that waited before.
TEST(HandshakePlaces, AnInitialSentAgainAfterItsHandshakeEndedStartsANewOne) {
    OnePlaceServer s([](AcceptLimits& limits) {
        limits.unvalidated = 0;
        limits.handshake_timeout = 300ms;
    });
    Udp socket("127.0.0.2");
    Client client(socket, s.address);
    client.send_flight();
    const auto retry = socket.receive(2s);
    ASSERT_TRUE(retry && is_retry(*retry));
    client.take(*retry);
    const std::vector<Bytes> tokened = client.flight();
    ASSERT_FALSE(tokened.empty());
    for (const auto& d : tokened) socket.send(s.address, d);
    ASSERT_TRUE(socket.receive(2s)) << "the handshake did not start";

    // The client stalls past the handshake's time-out; the endpoint forgets the connection.
    for (const auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;)
        (void)socket.receive(100ms);

    for (const auto& d : tokened) socket.send(s.address, d);
    EXPECT_TRUE(socket.receive(2s)) << "the Initial sent again was not answered";
}

// Each Initial that cannot be read still cost a connection's making: from addresses never seen
// before, the first few are taken on their word, and once they spent the budget of all starts
// the next is answered with a Retry, which costs the endpoint nothing.
TEST(HandshakePlaces, InitialsThatCannotBeReadSpendTheBudgetOfAll) {
    OnePlaceServer s(1, admission::Budget{3, std::chrono::seconds(60)});
    int retries = 0;
    for (int i = 0; i < 6; ++i) {
        Udp source(("127.0.1." + std::to_string(10 + i)).c_str());
        source.send(s.address, unreadable_initial(Bytes(16, static_cast<std::uint8_t>(i)), Bytes(8, 0x44), {}));
        if (const auto d = source.receive(300ms); d && is_retry(*d)) ++retries;
    }
    EXPECT_EQ(retries, 3);
}

}  // namespace
}  // namespace zanur::link

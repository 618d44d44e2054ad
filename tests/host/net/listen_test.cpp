// The direct-connect listener over real loopback sockets: routing by the first byte, the places
// of the wait for it (64 of them here) and what they cost, the time limit on silent connections,
// an address whose budget is spent closed as it is accepted, the port fall-back, and the direct QUIC
// endpoint's close after the listeners stop (a close with code 0, whether the runtime still runs
// the delayed close or stops before the delay is over).
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

#include "host/engine_fixture.hpp"
#include "host/net/link_client_support.hpp"
#include "host/net/listen.hpp"
#include "host/net/quic_listen.hpp"
#include "link/asio_udp_socket.hpp"
#include "link/quic_endpoint.hpp"
#include "host/web/web_server_support.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

struct Listener {
    Runtime runtime;
    host::net::ListenStatus status;  // before the inbox: filled while the inbox is made
    host::net::InboxReceiver inbox;

    explicit Listener(host::net::ListenSettings settings) : inbox(make(settings)) {}

    host::net::InboxReceiver make(host::net::ListenSettings settings) {
        auto [tx, rx] = mpsc<host::net::IncomingConnection>::bounded(host::net::inbox_capacity);
        auto r = host::net::start(runtime.context().get_executor(), std::move(settings), std::move(tx));
        if (!r) throw std::runtime_error(r.error().text);
        status = std::move(r).value();
        return std::move(rx);
    }
    std::uint16_t port() const { return status.local_addr.port(); }
    ~Listener() {
        status.task.abort();
        runtime.stop();
    }
};

// 64 places to wait for a first byte, 8 for one address (a smaller table than the host's, so
// that a test fills it with a few sockets).
constexpr int waiting_places = 64;
constexpr int waiting_share = 8;

host::net::ListenSettings loopback(std::chrono::milliseconds first_byte = 10s) {
    host::net::ListenSettings s;
    s.port = 0;
    s.loopback_only = true;
    s.first_byte_timeout = first_byte;
    s.web_handler = host::web::connection_handler({}, {});
    host::net::AdmissionSettings tables;
    tables.first_byte.places = waiting_places;
    tables.first_byte.per_source = waiting_share;
    s.admissions = std::make_shared<host::net::AdmissionCounters>(tables);
    return s;
}

void send_byte(tcp::socket& s, std::uint8_t b) { asio::write(s, asio::buffer(&b, 1)); }

TEST(DirectListener, SessionByteReachesTheInboxWithTheWholeStream) {
    Listener l(loopback());
    asio::io_context ctx;
    auto client = test::connect_to(ctx, l.port());
    const std::uint8_t bytes[] = {0x00, 0x00, 0x00, 0x05, 0x01};
    asio::write(client, asio::buffer(bytes));

    auto c = test::next_connection(l.runtime, l.inbox);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->label, "127.0.0.1");
    EXPECT_EQ(c->relayed, 0);
    EXPECT_EQ(c->lan, 0);
    EXPECT_FALSE(c->link);
    EXPECT_FALSE(c->device_label);
    EXPECT_FALSE(c->device_key);

    // The first byte was only peeked at: the session reads the stream from its start.
    std::vector<std::uint8_t> got(5);
    std::size_t have = 0;
    while (have < got.size()) {
        auto n = test::await_on(l.runtime, [&]() -> asio::awaitable<std::size_t> {
            auto r = co_await c->transport->read_some(std::span(got).subspan(have));
            co_return r ? *r : 0;
        });
        ASSERT_GT(n, 0u);
        have += n;
    }
    EXPECT_EQ(got, std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
    // The session holds none of the places that wait for a first byte, nor any of the web server's.
    EXPECT_EQ(l.status.web->waiting.load(), 0u);
    EXPECT_EQ(host::net::places_held(*l.status.web->places, host::net::AdmissionTable::Web), 0u);
}

TEST(DirectListener, OtherFirstByteGoesToTheWebServerAndNeverReachesTheEngine) {
    Listener l(loopback());  // no web root: every request is answered 404
    asio::io_context ctx;
    auto client = test::connect_to(ctx, l.port());
    asio::write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nhost: x\r\n\r\n")));
    const std::string got = test::read_until_closed(client);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 404 Not Found\r\n")) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n404\n"));
    EXPECT_EQ(l.inbox.size(), 0u);
    EXPECT_TRUE(test::eventually([&] { return host::net::places_held(*l.status.web->places, host::net::AdmissionTable::Web) == 0; }));
}

TEST(DirectListener, WithoutAWebHandlerOtherFirstByteIsClosedUnanswered) {
    auto settings = loopback();
    settings.web_handler = nullptr;
    Listener l(settings);
    asio::io_context ctx;
    auto client = test::connect_to(ctx, l.port());
    asio::write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nhost: x\r\n\r\n")));
    EXPECT_EQ(test::read_until_closed(client), "");
    EXPECT_EQ(l.inbox.size(), 0u);
    EXPECT_TRUE(test::eventually([&] { return host::net::places_held(*l.status.web->places, host::net::AdmissionTable::Web) == 0; }));
}

// 127.0.0.`n`: every one a peer of its own for the listener.
asio::ip::address_v4 peer(int n) { return asio::ip::address_v4(0x7F000000u + static_cast<std::uint32_t>(n)); }

// An address that keeps opening silent connections renews its own places, each renewal paid
// for, until its budget is spent: from then on its connections are closed as they are accepted.
TEST(DirectListener, SilentConnectionsOfOneAddressHoldOnlyItsShareOfThePlacesAndPayForMore) {
    auto settings = loopback();
    const auto counters = settings.admissions;
    Listener l(settings);
    asio::io_context ctx;
    const int burst = static_cast<int>(admission::per_source_starts.burst);
    std::vector<tcp::socket> flood;
    for (int i = 0; i < waiting_share + burst + 4; ++i) flood.push_back(test::connect_from(ctx, peer(2), l.port(), 2s));
    // Each renewal took the place of the address's oldest; once its budget was spent, the last
    // ones were closed at once.
    for (int i = 0; i < burst; ++i) EXPECT_TRUE(test::sees_close(flood[i])) << i;
    for (int i = waiting_share + burst; i < waiting_share + burst + 4; ++i) EXPECT_TRUE(test::sees_close(flood[i])) << i;
    EXPECT_TRUE(counters->with([](const host::net::AdmissionPlaces& p) {
        return p.book.source_spent("127.0.0.2", host::net::AdmissionClock::now());
    }));
    EXPECT_EQ(l.status.web->waiting.load(), static_cast<std::size_t>(waiting_share));

    // A controller from another address gets in, and so does the newest that kept its place.
    auto controller = test::connect_from(ctx, peer(1), l.port());
    send_byte(controller, 0x00);
    auto c = test::next_connection(l.runtime, l.inbox);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->label, "127.0.0.1");
    send_byte(flood[waiting_share + burst - 1], 0x00);
    auto newest = test::next_connection(l.runtime, l.inbox);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->label, "127.0.0.2");
}

// An address that spent its budget is closed as it is accepted, before the listener does
// anything for it: it never waits for a first byte in a place of the table.
TEST(DirectListener, AnAddressWhoseBudgetIsSpentIsClosedAsItIsAccepted) {
    auto settings = loopback(5s);
    const auto counters = settings.admissions;
    counters->with([](host::net::AdmissionPlaces& p) {
        for (int i = 0; i < 2 * static_cast<int>(admission::per_source_starts.burst); ++i)
            p.book.charge("127.0.0.5", host::net::AdmissionClock::now());
    });
    Listener l(settings);
    asio::io_context ctx;
    auto quiet = test::connect_from(ctx, peer(4), l.port(), 1s);
    auto spent = test::connect_from(ctx, peer(5), l.port(), 1s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::sees_close(spent));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_FALSE(test::sees_close(quiet)) << "a silent connection of another address waits for its first byte";
    EXPECT_EQ(l.status.web->waiting.load(), 1u);
}

TEST(DirectListener, WithEveryPlaceWaitingANewcomerTakesThePlaceOfTheBusiestAddressesOldest) {
    Listener l(loopback());
    asio::io_context ctx;
    const int share = waiting_share;
    // The oldest connection of all comes from an address that holds only it; then seven
    // addresses hold their whole share and one more fills the last places.
    auto lone = test::connect_from(ctx, peer(2), l.port());
    std::vector<tcp::socket> busy;
    for (int a = 0; a < 7; ++a)
        for (int i = 0; i < share; ++i) busy.push_back(test::connect_from(ctx, peer(10 + a), l.port()));
    std::vector<tcp::socket> rest;
    for (int i = 1 + 7 * share; i < waiting_places; ++i) rest.push_back(test::connect_from(ctx, peer(20), l.port()));

    auto newcomer = test::connect_from(ctx, peer(1), l.port());
    EXPECT_TRUE(test::sees_close(busy.front()));
    send_byte(newcomer, 0x00);
    auto c = test::next_connection(l.runtime, l.inbox);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->label, "127.0.0.1");
    // The lone connection kept its place, though it was the oldest.
    send_byte(lone, 0x00);
    auto kept = test::next_connection(l.runtime, l.inbox);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->label, "127.0.0.2");
    EXPECT_EQ(l.status.web->waiting.load(), 62u);
}

TEST(DirectListener, SilentConnectionsLoseTheirPlaceAfterTheTimeLimit) {
    Listener l(loopback(100ms));
    asio::io_context ctx;
    std::vector<tcp::socket> silent;
    for (int i = 0; i < waiting_places; ++i) silent.push_back(test::connect_from(ctx, peer(2 + i % 8), l.port()));
    for (auto& s : silent) EXPECT_TRUE(test::sees_close(s));
    EXPECT_EQ(l.status.web->waiting.load(), 0u);

    auto fresh = test::connect_to(ctx, l.port());
    send_byte(fresh, 0x00);
    EXPECT_TRUE(test::next_connection(l.runtime, l.inbox));
}

// Holding a place in silence until the time limit is what a stranger that keeps the places
// busy does: its address is charged a token for it, as for a handshake that failed. One that
// spoke, or went away before the limit, is not.
TEST(DirectListener, SilenceThroughTheWholeWaitIsChargedToTheAddress) {
    auto settings = loopback(200ms);
    const auto counters = settings.admissions;
    Listener l(settings);
    asio::io_context ctx;
    auto silent = test::connect_from(ctx, peer(2), l.port());
    auto speaks = test::connect_from(ctx, peer(3), l.port());
    send_byte(speaks, 0x00);
    ASSERT_TRUE(test::next_connection(l.runtime, l.inbox));
    {
        auto leaves = test::connect_from(ctx, peer(4), l.port());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(test::sees_close(silent));
    const auto spent = [&](const char* address) {
        return counters->with([&](const host::net::AdmissionPlaces& p) {
            return p.book.spent(address, host::net::AdmissionClock::now());
        });
    };
    EXPECT_EQ(spent("127.0.0.2"), 1);
    EXPECT_EQ(spent("127.0.0.3"), 0);
    EXPECT_EQ(spent("127.0.0.4"), 0);
}

// An address that closes its silent connection and comes back a moment later to take the table's
// last place renews its place: the newcomer takes the place's start and pays a token for it, never
// a failure, so that closing and reconnecting never buys a new grace. To a table with room to
// spare it comes back free, and so does one whose connection spoke.
TEST(DirectListener, ComingBackAMomentAfterLeavingSilentRenewsThePlace) {
    auto settings = loopback();
    host::net::AdmissionSettings tables;
    tables.first_byte.grace = 30s;  // a moment, however slow the machine
    tables.first_byte.places = 2;
    settings.admissions = std::make_shared<host::net::AdmissionCounters>(tables);
    const auto counters = settings.admissions;
    Listener l(settings);
    asio::io_context ctx;
    const auto waiting_becomes = [&](std::size_t n) {
        for (int i = 0; i < 400 && l.status.web->waiting.load() != n; ++i) std::this_thread::sleep_for(5ms);
        return l.status.web->waiting.load() == n;
    };
    const auto standing = [&](const char* address) {
        return counters->with([&](const host::net::AdmissionPlaces& p) {
            return p.book.standing(address, host::net::AdmissionClock::now());
        });
    };
    const auto leave_and_come_back = [&](int address, std::size_t held) {
        {
            auto leaves = test::connect_from(ctx, peer(address), l.port());
            EXPECT_TRUE(waiting_becomes(held + 1));
        }
        EXPECT_TRUE(waiting_becomes(held));
        EXPECT_EQ(standing(("127.0.0." + std::to_string(address)).c_str()), (admission::Standing{0, 0}))
            << "going away costs nothing";
        auto back = test::connect_from(ctx, peer(address), l.port());
        EXPECT_TRUE(waiting_becomes(held + 1));
        return back;
    };
    {
        auto holder = test::connect_from(ctx, peer(5), l.port());
        ASSERT_TRUE(waiting_becomes(1));
        auto back = leave_and_come_back(4, 1);
        EXPECT_EQ(standing("127.0.0.4"), (admission::Standing{1, 0})) << "the table's last place";
    }
    ASSERT_TRUE(waiting_becomes(0));
    auto back = leave_and_come_back(6, 0);
    EXPECT_EQ(standing("127.0.0.6"), (admission::Standing{0, 0})) << "room to spare";

    auto speaks = test::connect_from(ctx, peer(3), l.port());
    send_byte(speaks, 0x00);
    ASSERT_TRUE(test::next_connection(l.runtime, l.inbox));
    auto again = test::connect_from(ctx, peer(3), l.port());
    ASSERT_TRUE(waiting_becomes(2));
    EXPECT_EQ(standing("127.0.0.3"), (admission::Standing{0, 0}));
}

TEST(DirectListener, HeldPortMakesTheListenerPickAnother) {
    asio::io_context ctx;
    tcp::acceptor holder(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto held = holder.local_endpoint().port();

    auto settings = loopback();
    settings.port = held;
    Listener l(settings);
    EXPECT_NE(l.port(), held);
    EXPECT_NE(l.port(), 0);

    auto client = test::connect_to(ctx, l.port());
    send_byte(client, 0x00);
    EXPECT_TRUE(test::next_connection(l.runtime, l.inbox));
}

TEST(DirectListener, HeldPortWithoutFallbackFailsWithTheSystemText) {
    asio::io_context ctx;
    tcp::acceptor holder(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto settings = loopback();
    settings.port = holder.local_endpoint().port();
    settings.any_port_fallback = false;

    Runtime runtime;
    auto [tx, rx] = mpsc<host::net::IncomingConnection>::bounded(host::net::inbox_capacity);
    auto r = host::net::start(runtime.context().get_executor(), settings, std::move(tx));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Address already in use (os error 98)");
}

TEST(DirectListener, WithoutWebStateEveryConnectionGoesStraightToTheInbox) {
    auto settings = loopback();
    settings.web = false;
    Listener l(settings);
    EXPECT_FALSE(l.status.web);
    EXPECT_FALSE(l.status.web_served);
    asio::io_context ctx;
    auto client = test::connect_to(ctx, l.port());  // sends nothing at all
    EXPECT_TRUE(test::next_connection(l.runtime, l.inbox));
}

TEST(DirectListener, WebServedOnlyWithARoot) {
    auto settings = loopback();
    settings.web_root = std::filesystem::temp_directory_path();
    Listener with_root(settings);
    EXPECT_TRUE(with_root.status.web_served);
    Listener without(loopback());
    EXPECT_FALSE(without.status.web_served);
    EXPECT_EQ(without.status.quic_port, without.status.local_addr.port());  // QUIC on the same port number
    auto no_quic = loopback();
    no_quic.quic = false;
    Listener tcp_only(no_quic);
    EXPECT_FALSE(tcp_only.status.quic_port);
}

TEST(DirectListener, ClosedInboxEndsTheListenerWithoutWebState) {
    auto settings = loopback();
    settings.web = false;
    Listener l(settings);
    { auto gone = std::move(l.inbox); }
    asio::io_context ctx;
    auto client = test::connect_to(ctx, l.port());
    EXPECT_TRUE(test::sees_close(client));
    EXPECT_TRUE(l.status.task.wait_for(5s));
}

TEST(WebPlaces, WhenAllAreHeldOneThatHasProvenNothingIsClosedForTheNewcomer) {
    host::net::AdmissionSettings tables;
    tables.web.places = 64;
    auto web = host::net::web_state(true, std::nullopt, std::make_shared<host::net::AdmissionCounters>(tables));
    ASSERT_TRUE(web);
    EXPECT_FALSE(host::net::web_state(false, std::nullopt));
    asio::io_context ctx;
    auto opened = [&] {
        auto s = std::make_shared<tcp::socket>(ctx);
        s->open(tcp::v4());
        return s;
    };
    // One place per address (but two for the sixth address), so that only the count of all
    // places limits them; all but the sixth address's two prove themselves. The sixth's address
    // holds more places that have proven nothing than the newcomer would: its oldest gives way.
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    std::vector<host::net::AdmissionGuard> held;
    auto address = [](int n) { return "10.0.0." + std::to_string(n == 6 ? 5 : n); };
    for (int i = 0; i < 64; ++i) {
        sockets.push_back(opened());
        auto place = host::net::take_web_place(*web, address(i), static_cast<std::uint64_t>(i), sockets.back());
        ASSERT_TRUE(place);
        if (i != 5 && i != 6) {
            EXPECT_TRUE(place->advance(host::net::AdmissionStage::Proven));
        }
        held.push_back(std::move(*place));
    }
    auto newcomer = opened();
    auto place = host::net::take_web_place(*web, address(64), 64, newcomer);
    ASSERT_TRUE(place);
    ctx.run();  // the close runs on the socket's executor
    for (int i = 0; i < 64; ++i) EXPECT_EQ(sockets[static_cast<std::size_t>(i)]->is_open(), i != 5) << i;
    EXPECT_EQ(host::net::places_held(*web->places, host::net::AdmissionTable::Web), 64u);

    // With every other place proven, the next one is refused (the sixth address's one left weighs
    // as the newcomer's would); a place given back is free again.
    EXPECT_TRUE(place->advance(host::net::AdmissionStage::Proven));
    EXPECT_FALSE(host::net::take_web_place(*web, address(65), 65, opened()));
    held.pop_back();
    EXPECT_TRUE(host::net::take_web_place(*web, address(65), 65, opened()));
}

// --- the direct QUIC endpoint's close -------------------------------------------------------

// A QUIC client on a runtime of its own, connected to the direct endpoint on loopback.
struct QuicClient : test::QuicDial {
    using QuicDial::QuicDial;

    // How the connection ended, waiting at most `limit`; none while it is still open.
    std::optional<link::ConnectionEnd> end_within(std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto e = connection->end()) return e;
            std::this_thread::sleep_for(20ms);
        }
        return connection->end();
    }
};

// The host side: a runtime, the bound endpoint and the connection it accepted.
struct DirectEndpoint {
    std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
    std::optional<link::QuicListener> listener =
        host::net::bind_direct_quic(runtime->context().get_executor(), 0, true);
    std::shared_ptr<link::QuicConnection> accepted;

    std::uint16_t port() const { return link::endpoint_port(*listener); }
    void accept() {
        auto take = [l = *listener]() -> asio::awaitable<std::optional<std::shared_ptr<link::QuicConnection>>> {
            co_return co_await l.endpoint.accept();
        };
        auto c = test::await_on(*runtime, take, 20s);
        ASSERT_TRUE(c);
        accepted = *c;
    }
};

bool closed_normally(const std::optional<link::ConnectionEnd>& end) {
    return end && end->kind == link::ConnectionEnd::Kind::peer_application_close && end->code == 0;
}

std::string described(const std::optional<link::ConnectionEnd>& end) {
    return link::close_reason_text(end).value_or("still open");
}

TEST(DirectQuicClose, ClosesWithCodeZeroAfterTheDelay) {
    DirectEndpoint host;
    ASSERT_TRUE(host.listener);
    QuicClient client(host.port());
    host.accept();
    const auto start = std::chrono::steady_clock::now();
    host::net::close_endpoint_later(host::net::EndpointCloser(host.runtime->context().get_executor(),
                                                              std::move(*host.listener)),
                                    1500ms);
    host.listener.reset();
    // Still open while the delay runs; closed by the host, not by an idle time-out, after it.
    EXPECT_FALSE(client.end_within(500ms));
    const auto end = client.end_within(15s);
    EXPECT_TRUE(closed_normally(end)) << described(end);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

// The host stops its runtime long before the delayed close would run: the close goes out at
// once from the thread that drops it, both when the delayed close was already scheduled and
// when the listeners were still holding the endpoint.
TEST(DirectQuicClose, ClosesAtOnceWhenTheRuntimeStops) {
    for (const bool scheduled : {true, false}) {
        SCOPED_TRACE(scheduled ? "delayed close scheduled" : "held by the listeners");
        DirectEndpoint host;
        ASSERT_TRUE(host.listener);
        QuicClient client(host.port());
        host.accept();
        const auto ex = host.runtime->context().get_executor();
        std::optional<host::net::EndpointCloser> held;
        if (scheduled) host::net::close_endpoint_later(host::net::EndpointCloser(ex, std::move(*host.listener)), 60s);
        else held.emplace(ex, std::move(*host.listener));
        host.listener.reset();
        host.runtime->stop();
        EXPECT_TRUE(host::net::runtime_stopped(ex));
        held.reset();
        host.runtime.reset();  // drops the scheduled close's task with its closer
        // Well inside the client's 30 s idle time-out.
        const auto end = client.end_within(10s);
        EXPECT_TRUE(closed_normally(end)) << described(end);
    }
}

}  // namespace
}  // namespace zanur

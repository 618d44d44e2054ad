// The engine's side of the sessions' line: connections that find every place held wait, and each
// that gets its place starts its session and leaves the engine's table of waiting connections;
// one whose client left while it waited (a person who gave up), or before the engine took it,
// starts nothing and costs nothing; and what a source has under way, which ranks one that failed
// once, is only its tries that have proven nothing.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/engine/engine_state_fixture.hpp"
#include "host/net/admission.hpp"
#include "host/net/duplex_support.hpp"
#include "host/net/tcp_transport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace zanur::test {
namespace {

using namespace std::chrono_literals;

// Session places taken by connections of `labels` within their grace, as many as were given.
std::vector<host::net::AdmissionGuard> hold_places(const std::shared_ptr<host::net::AdmissionCounters>& counters,
                                                   std::initializer_list<const char*> labels) {
    std::vector<host::net::AdmissionGuard> held;
    for (const char* label : labels) {
        auto a = host::net::admit_connection(counters, host::net::AdmissionTable::Sessions, label, 900 + held.size(),
                                             host::net::AdmissionClock::now());
        if (!a) break;
        held.push_back(std::move(a->guard));
    }
    return held;
}

TEST(EnginePlaceLine, AConnectionThatGetsItsPlaceLeavesTheWaitingTableAndStartsItsSession) {
    auto config = EngineUnderTest::approval_config();
    config.admission_limit = 2;
    EngineUnderTest e(std::move(config));
    auto& state = e.state();
    const auto& counters = state.context->tables.admissions;
    // Both places held by connections within their grace.
    std::vector<host::net::AdmissionGuard> held = hold_places(counters, {"10.0.0.1", "10.0.0.2"});
    ASSERT_EQ(held.size(), 2u);
    std::vector<DuplexEnd> controllers;
    for (const char* label : {"10.0.0.3", "10.0.0.4"}) {
        auto [transport, end] = make_duplex(state.context->services.executor);
        host::net::IncomingConnection c;
        c.label = label;
        c.transport = std::move(transport);
        host::engine::accept_connection(state, std::move(c), e.now());
        controllers.push_back(std::move(end));
    }
    ASSERT_EQ(state.place_line.size(), 2u);
    ASSERT_EQ(state.waiting_for_place.size(), 2u);
    const std::size_t sessions = state.sessions.size();

    // A place frees: the first waiter takes it, starts its session, and is no longer waiting.
    held.front().release(true);
    host::engine::admit_waiting(state, e.now());
    EXPECT_EQ(state.place_line.size(), 1u);
    EXPECT_EQ(state.waiting_for_place.size(), 1u);
    EXPECT_EQ(state.sessions.size(), sessions + 1);
    held.back().release(true);
    host::engine::admit_waiting(state, e.now());
    EXPECT_EQ(state.waiting_for_place.size(), 0u);
    EXPECT_EQ(state.sessions.size(), sessions + 2);
}

// An engine with one session place, held by a connection within its grace, and controllers over
// real loopback TCP connections that wait for it, each having sent its first bytes.
struct OnePlaceHeld {
    explicit OnePlaceHeld(std::initializer_list<const char*> labels) : e(config()) {
        auto& state = e.state();
        held.emplace(std::move(host::net::admit_connection(state.context->tables.admissions,
                                                           host::net::AdmissionTable::Sessions, "10.0.0.1", 900,
                                                           host::net::AdmissionClock::now())
                                   .value()
                                   .guard));
        for (const char* label : labels) host::engine::accept_connection(state, connect(label), e.now());
    }
    // A controller's connection as the listener hands it to the engine; the client's end is the
    // last of `clients`.
    host::net::IncomingConnection connect(const char* label) {
        clients.emplace_back(ctx).connect(acceptor.local_endpoint());
        const std::uint8_t hello[] = {0x00, 0x00, 0x00, 0x01};
        boost::asio::write(clients.back(), boost::asio::buffer(hello));
        host::net::IncomingConnection c;
        c.label = label;
        c.transport = host::net::make_tcp_transport(acceptor.accept(e.state().context->services.executor));
        return c;
    }
    static host::context::EngineConfig config() {
        auto c = EngineUnderTest::approval_config();
        c.admission_limit = 1;
        return c;
    }
    admission::Standing standing(const char* label) {
        return host::net::standing_of(*e.state().context->tables.admissions, label, host::net::AdmissionClock::now());
    }

    EngineUnderTest e;
    std::optional<host::net::AdmissionGuard> held;
    boost::asio::io_context ctx;
    boost::asio::ip::tcp::acceptor acceptor{ctx, {boost::asio::ip::address_v4::loopback(), 0}};
    std::vector<boost::asio::ip::tcp::socket> clients;
};

TEST(EnginePlaceLine, AConnectionWhoseClientLeftWhileItWaitedStartsNothingAndCostsNothing) {
    // Two controllers wait; the first gives up and closes its socket.
    OnePlaceHeld f({"10.0.0.2", "10.0.0.3"});
    auto& state = f.e.state();
    ASSERT_EQ(state.place_line.size(), 2u);
    f.clients.front().close();
    std::this_thread::sleep_for(50ms);  // its end crosses loopback
    const std::size_t sessions = state.sessions.size();

    // The place frees: the one that left gets nothing and goes, uncharged; the next takes it.
    f.held->release(true);
    host::engine::admit_waiting(state, f.e.now());
    EXPECT_EQ(state.place_line.size(), 0u);
    EXPECT_EQ(state.waiting_for_place.size(), 0u);
    EXPECT_EQ(state.sessions.size(), sessions + 1);
    EXPECT_EQ(f.standing("10.0.0.2"), (admission::Standing{0, false}));
}

// A waiter whose client left gives its turn up the next time the engine serves the line, whether
// or not a place is there for it: the engine hears of every waiting socket's end in one read, so
// that a full line holds only connections that still want a place. Leaving once costs nothing.
TEST(EnginePlaceLine, AWaiterWhoseClientLeftGivesUpItsTurnBeforeAnyPlaceFrees) {
    OnePlaceHeld f({"10.0.0.2", "10.0.0.3", "10.0.0.4"});
    auto& state = f.e.state();
    ASSERT_EQ(state.place_line.size(), 3u);
    f.clients[0].close();
    f.clients[2].shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    std::this_thread::sleep_for(50ms);  // their ends cross loopback

    host::engine::admit_waiting(state, f.e.now());
    EXPECT_EQ(state.place_line.size(), 1u);
    EXPECT_EQ(state.waiting_for_place.size(), 1u);
    EXPECT_TRUE(state.waiting_for_place.contains(2)) << "the one that stayed";
    EXPECT_EQ(state.waiting_hangups.size(), 1u);
    for (const char* left : {"10.0.0.2", "10.0.0.4"}) EXPECT_EQ(f.standing(left), (admission::Standing{0, 0}));
}

// A person whose client gives its waiting connection up and tries again keeps their turn: the
// engine hears of the leaving as it serves the line, and the address's next connection takes the
// turn back, ahead of those that came after the first.
TEST(EnginePlaceLine, APersonWhoGaveUpAndTriesAgainKeepsTheirTurn) {
    OnePlaceHeld f({"10.0.0.2"});
    auto& state = f.e.state();
    f.e.pass(10ms);
    host::engine::accept_connection(state, f.connect("10.0.0.3"), f.e.now());
    ASSERT_EQ(state.place_line.size(), 2u);
    f.clients.front().close();
    std::this_thread::sleep_for(50ms);  // its end crosses loopback
    f.e.pass(25ms);
    host::engine::admit_waiting(state, f.e.now());
    ASSERT_EQ(state.place_line.size(), 1u);

    f.e.pass(500ms);
    const host::core::ConnectionId again = state.next_connection;
    host::engine::accept_connection(state, f.connect("10.0.0.2"), f.e.now());
    ASSERT_TRUE(state.waiting_for_place.contains(again));
    const std::size_t sessions = state.sessions.size();
    f.held->release(true);
    host::engine::admit_waiting(state, f.e.now());
    EXPECT_EQ(state.sessions.size(), sessions + 1);
    EXPECT_FALSE(state.waiting_for_place.contains(again)) << "its session started";
    EXPECT_EQ(state.waiting_for_place.size(), 1u) << "the other still waits";
}

// A newcomer whose client left before the engine took it (it sent its hello, then closed or
// half-closed) and that finds a place free starts nothing, as a waiter whose client left does: the
// engine looks before it starts any session. One whose client stays is started.
TEST(EnginePlaceLine, ANewcomerWhoseClientAlreadyLeftStartsNothing) {
    enum class End { closed, half_closed, stays };
    for (const End end : {End::closed, End::half_closed, End::stays}) {
        SCOPED_TRACE(end == End::closed ? "closed" : end == End::half_closed ? "half-closed" : "stays");
        OnePlaceHeld f({});
        auto& state = f.e.state();
        f.held->release(true);
        auto c = f.connect("10.0.0.2");
        if (end == End::closed) f.clients.back().close();
        if (end == End::half_closed) f.clients.back().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
        std::this_thread::sleep_for(50ms);  // its end crosses loopback
        const std::size_t sessions = state.sessions.size();

        host::engine::accept_connection(state, std::move(c), f.e.now());
        const bool started = end == End::stays;
        EXPECT_EQ(state.sessions.size(), sessions + (started ? 1 : 0));
        EXPECT_EQ(host::net::places_held(*state.context->tables.admissions, host::net::AdmissionTable::Sessions),
                  started ? 1u : 0u);
        EXPECT_EQ(state.place_line.size(), 0u);
        EXPECT_EQ(f.standing("10.0.0.2"), (admission::Standing{started ? 1 : 0, 0}));
    }
}

// An engine with `places` session places, two of them held: a colleague's proven session from
// 10.0.0.9 and a stranger's place within its grace; controllers arrive over in-memory streams.
struct ColleagueInSession {
    explicit ColleagueInSession(std::uint64_t places) : e(config(places)) {
        held = hold_places(counters(), {"10.0.0.9", "10.0.0.1"});
        ready = held.size() == 2 && held.front().advance(admission::Stage::Proven);
    }
    static host::context::EngineConfig config(std::uint64_t places) {
        auto c = EngineUnderTest::approval_config();
        c.admission_limit = places;
        return c;
    }
    const std::shared_ptr<host::net::AdmissionCounters>& counters() { return e.state().context->tables.admissions; }
    host::core::ConnectionId arrive(const std::string& label) {
        auto& state = e.state();
        auto [transport, end] = make_duplex(state.context->services.executor);
        host::net::IncomingConnection c;
        c.label = label;
        c.transport = std::move(transport);
        const host::core::ConnectionId id = state.next_connection;
        host::engine::accept_connection(state, std::move(c), e.now());
        controllers.push_back(std::move(end));
        return id;
    }

    EngineUnderTest e;
    std::vector<host::net::AdmissionGuard> held;
    bool ready = false;
    std::vector<DuplexEnd> controllers;
};

// Behind one address, a colleague's session that proved the password is no try of the person's
// under way: a person whose password was mistyped once waits in a full line as anyone does, and a
// newcomer that never failed is turned away rather than take the person's turn.
TEST(EnginePlaceLine, AColleaguesProvenSessionIsNoTryOfThePersonsUnderWay) {
    ColleagueInSession f(2);
    ASSERT_TRUE(f.ready);
    auto& state = f.e.state();
    f.counters()->with([&](host::net::AdmissionPlaces& c) { c.book.failed("10.0.0.9", f.e.now()); });
    const host::core::ConnectionId person = f.arrive("10.0.0.9");
    for (std::size_t k = 1; k < admission::session_line.capacity; ++k)
        f.arrive("10.1." + std::to_string(k / 250) + "." + std::to_string(k % 250));
    ASSERT_EQ(state.place_line.size(), admission::session_line.capacity);
    ASSERT_TRUE(state.waiting_for_place.contains(person));

    const host::core::ConnectionId newcomer = f.arrive("10.2.0.1");
    EXPECT_TRUE(state.waiting_for_place.contains(person)) << "the person kept its turn";
    EXPECT_FALSE(state.waiting_for_place.contains(newcomer));
    EXPECT_EQ(state.place_line.size(), admission::session_line.capacity);
}

// Behind one address, a colleague's session that proved the password is no place of the
// address's in the rule of who gives way: the person's connection beside it keeps its place for its
// grace as anyone's does, and a stranger that comes to the full table waits for a place rather
// than take the person's.
TEST(EnginePlaceLine, AColleaguesProvenSessionCostsThePersonBehindTheAddressNoPlace) {
    ColleagueInSession f(3);
    ASSERT_TRUE(f.ready);
    auto& state = f.e.state();
    const std::size_t sessions = state.sessions.size();
    const host::core::ConnectionId person = f.arrive("10.0.0.9");
    ASSERT_FALSE(state.waiting_for_place.contains(person)) << "the last place is the person's";
    ASSERT_EQ(state.sessions.size(), sessions + 1);

    const host::core::ConnectionId stranger = f.arrive("10.0.0.5");
    EXPECT_TRUE(state.waiting_for_place.contains(stranger)) << "the stranger waits";
    EXPECT_EQ(host::net::places_held(*f.counters(), host::net::AdmissionTable::Sessions), 3u);
    EXPECT_EQ(host::net::unproven_places_held_by(*f.counters(), host::net::AdmissionTable::Sessions, "10.0.0.9"), 1u)
        << "the person's place is still held";
}

}  // namespace
}  // namespace zanur::test

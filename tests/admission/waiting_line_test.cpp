// The line of connections waiting for a place, over the real places and budgets: who is served
// first, what waiting and leaving cost, what a source's failures decide (who leaves a full line,
// never who is served first), and the budget of all going in order of arrival.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admission/book_fixture.hpp"
#include "admission/places.hpp"
#include "admission/waiting_line.hpp"

namespace zanur::admission {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Arrival = WaitingLine::Arrival;

// Two places (two per source, a grace of 2 s), a line of three that waits 9 s at most, and the
// owner's side: which connection got which place, and which left the line, charged or not.
struct Line final : LineOwner {
    explicit Line(Budget in_all = plenty, std::size_t waiting_per_source = 1)
        : book(per_source, in_all), places(rules(), book), line(LineRules{3, 9s, 25ms, waiting_per_source}) {}

    static PlaceRules rules() {
        PlaceRules r;
        r.places = 2;
        r.per_source = 2;
        r.grace = 2s;
        return r;
    }

    std::optional<Refusal> ask(const Asking& asking) override {
        ++asks;
        auto entry = places.admit(asking.source, now, true, asking.weighing);
        if (!entry) return entry.error();
        placed[asking.id] = entry->place;
        return std::nullopt;
    }
    Standing standing(std::string_view source) override { return book.standing(source, now); }
    std::size_t holds(std::string_view source) override { return places.unproven_held_by(source); }
    void leaves(std::uint64_t id, std::string_view source, Charge charge) override {
        book.settle(source, charge, now, rules().per_source);
        closed.push_back({id, charge});
    }
    bool left(std::uint64_t id) override { return departed.contains(id); }
    std::vector<std::uint64_t> gone() override { return std::exchange(heard_gone, {}); }

    Arrival arrive(std::uint64_t id, const std::string& source) { return line.arrive(id, source, now, *this); }
    void serve() { line.serve(now, *this); }

    struct Left {
        std::uint64_t id;
        Charge charge;
        bool operator==(const Left&) const = default;
    };
    SourceBook book;
    Places places;
    WaitingLine line;
    Instant now = t0;
    std::map<std::uint64_t, std::uint64_t> placed;  // connection -> place
    std::vector<Left> closed;  // left the line without a place
    std::set<std::uint64_t> departed;  // waiting connections whose client left, seen when looked at
    std::vector<std::uint64_t> heard_gone;  // the same, told the line when it next asks
    int asks = 0;
};

TEST(WaitingLine, ThoseWaitingAreServedBeforeEachNewcomer) {
    Line l;
    ASSERT_EQ(l.arrive(1, "a"), Arrival::placed);
    l.now = t0 + 20ms;
    ASSERT_EQ(l.arrive(2, "b"), Arrival::placed);
    l.now = t0 + 1s;
    ASSERT_EQ(l.arrive(3, "waiter"), Arrival::waits);
    // "a" passes its grace; before the line's next check a newcomer comes: the place is the
    // waiter's, and the newcomer waits behind it.
    l.now = t0 + 2s + 5ms;
    EXPECT_EQ(l.arrive(4, "newcomer"), Arrival::waits);
    EXPECT_TRUE(l.placed.contains(3));
    EXPECT_FALSE(l.placed.contains(4));
    // "b" passes its grace: the newcomer's turn.
    l.now = t0 + 2s + 30ms;
    l.serve();
    EXPECT_TRUE(l.placed.contains(4));
    EXPECT_EQ(l.line.size(), 0u);
    EXPECT_TRUE(l.closed.empty());
}

TEST(WaitingLine, WaitingIsFreeAndOnlyLeavingUnservedIsCharged) {
    constexpr Charge token = Charge::token;
    constexpr Charge knock = Charge::if_knocking_fast;
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    // Refused for want of a place, they wait, and their sources spent nothing for it.
    EXPECT_EQ(l.arrive(3, "c"), Arrival::waits);
    EXPECT_EQ(l.arrive(4, "d"), Arrival::waits);
    EXPECT_EQ(l.book.spent("c", l.now), 0);
    // A newer connection of "c" takes its older one's turn, which leaves charged.
    EXPECT_EQ(l.arrive(5, "c"), Arrival::waits);
    EXPECT_EQ(l.closed, (std::vector<Line::Left>{{3, token}}));
    EXPECT_EQ(l.book.spent("c", l.now), 1);
    // The line is full: the newcomer is turned away, and pays only if it knocks again at once.
    EXPECT_EQ(l.arrive(6, "e"), Arrival::waits);
    EXPECT_EQ(l.arrive(7, "f"), Arrival::closed);
    EXPECT_EQ(l.book.spent("f", l.now), 0);
    // Their wait over, those still waiting leave charged.
    l.now = t0 + 1s;
    l.arrive(8, "f");  // "a" and "b" are within their grace: refused, and the line is full
    EXPECT_EQ(l.book.spent("f", l.now), 0) << "a person trying again a second later";
    l.now = t0 + 9s;
    l.places.advance(0, Stage::Proven, l.now);  // "a" and "b" proved themselves: no place frees
    l.places.advance(1, Stage::Proven, l.now);
    l.serve();
    EXPECT_EQ(l.closed, (std::vector<Line::Left>{{3, token}, {7, knock}, {8, knock}, {5, token}, {4, token}, {6, token}}));
    EXPECT_EQ(l.book.spent("d", l.now), 1);
    EXPECT_EQ(l.line.size(), 0u);
}

// Newcomers knocking at a full line as fast as they can: the line is looked at again once a check
// period, not for each of them, and a source knocking again within moments pays for it.
TEST(WaitingLine, AFullLineLooksAgainOnlyOnceACheckPeriod) {
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    for (std::uint64_t id = 3; id <= 5; ++id) l.arrive(id, "waiter-" + std::to_string(id));
    const int before = l.asks;
    for (std::uint64_t id = 6; id < 106; ++id) {
        l.now += 100us;  // 100 knocks in 10 ms
        EXPECT_EQ(l.arrive(id, id < 16 ? "knocker" : "new-" + std::to_string(id)), Arrival::closed);
    }
    EXPECT_EQ(l.asks, before);
    EXPECT_EQ(l.book.spent("knocker", l.now), 8) << "ten knocks flat out, two of them within its share";
    EXPECT_EQ(l.book.spent("new-16", l.now), 0);
    l.now += 25ms;
    EXPECT_EQ(l.arrive(106, "late"), Arrival::closed);
    EXPECT_EQ(l.asks, before + 3 + 1) << "the three waiters, then the newcomer";
}

// A failure never decides who is served first: a controller whose password was mistyped a moment
// before is served in its turn, before strangers that came after it, failed or not. Failures
// decide only who leaves a full line: a newcomer takes the turn of the last of those that failed
// again lately and more often than it, and one that failed as often is turned away.
TEST(WaitingLine, AFailureDecidesWhoLeavesAFullLineNeverWhoIsServedFirst) {
    Line l;
    l.arrive(1, "a");
    l.now = t0 + 500ms;
    l.arrive(2, "b");
    l.book.failed("controller", l.now);
    for (const char* s : {"staller-1", "staller-2"})
        for (int i = 0; i < 2; ++i) l.book.failed(s, l.now);
    EXPECT_EQ(l.arrive(3, "controller"), Arrival::waits);
    EXPECT_EQ(l.arrive(4, "staller-1"), Arrival::waits);
    EXPECT_EQ(l.arrive(5, "clean"), Arrival::waits);
    // Full: a staller is turned away, a newcomer that did not fail takes the last staller's turn.
    EXPECT_EQ(l.arrive(6, "staller-2"), Arrival::closed);
    EXPECT_EQ(l.arrive(7, "other"), Arrival::waits);
    EXPECT_EQ(l.closed, (std::vector<Line::Left>{{6, Charge::if_knocking_fast}, {4, Charge::token}}));
    // "a" passes its grace: its place is the controller's, the first to come.
    l.now = t0 + 2s;
    l.serve();
    EXPECT_TRUE(l.placed.contains(3));
    // "b" passes its grace: the next in order of arrival.
    l.now = t0 + 2s + 500ms;
    l.serve();
    EXPECT_TRUE(l.placed.contains(5));
    EXPECT_FALSE(l.placed.contains(7));
}

// One failure costs nobody a turn, whatever comes after it: a person whose address failed once (a
// mistyped password, a slow first try that timed out, a dial given up) waits in a full line as
// anyone does, and newcomers that never failed are turned away, be a colleague behind the same
// address in a session. A source that failed once while it keeps a place in the table that has
// proven nothing is not one that failed once and tried again: at a full line its waiter gives its
// turn to one that never failed.
TEST(WaitingLine, OneFailureNeverCostsATurn) {
    enum class Besides { nothing, unproven_place, proven_session };
    for (const Besides besides : {Besides::nothing, Besides::unproven_place, Besides::proven_session}) {
        const bool keeps_a_place = besides == Besides::unproven_place;
        SCOPED_TRACE(keeps_a_place ? "it keeps a place besides"
                                   : besides == Besides::proven_session ? "a colleague behind its address is in a session"
                                                                        : "nothing else under way");
        Line l;
        l.arrive(1, "a");
        l.arrive(2, besides == Besides::nothing ? "b" : "person");
        // A colleague's session proved the password: it is no try under way.
        if (besides == Besides::proven_session) l.places.advance(l.placed[2], Stage::Proven, l.now);
        l.book.failed("person", l.now);
        EXPECT_EQ(l.arrive(3, "person"), Arrival::waits);
        EXPECT_EQ(l.arrive(4, "clean-1"), Arrival::waits);
        EXPECT_EQ(l.arrive(5, "clean-2"), Arrival::waits);
        for (std::uint64_t id = 6; id < 10; ++id)
            EXPECT_EQ(l.arrive(id, "new-" + std::to_string(id)), keeps_a_place && id == 6 ? Arrival::waits : Arrival::closed)
                << id;
        if (keeps_a_place) {
            const Charge knock = Charge::if_knocking_fast;
            EXPECT_EQ(l.closed, (std::vector<Line::Left>{{3, Charge::token}, {7, knock}, {8, knock}, {9, knock}}));
            continue;
        }
        l.now = t0 + 2s;
        l.serve();
        EXPECT_TRUE(l.placed.contains(3)) << "the person's turn came first";
    }
}

// At a full line one failure stands as none: one whose address failed once (a mistyped password)
// and one that never failed each take the turn of the last of those whose addresses failed more
// often; one that failed as often, and spent as much, is turned away.
TEST(WaitingLine, AtAFullLineOneFailureStandsAsNoneAndMoreFailuresStandWorse) {
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    for (const char* s : {"staller-1", "staller-2", "staller-3"}) {
        for (int i = 0; i < 3; ++i) l.book.failed(s, l.now);
        ASSERT_EQ(l.arrive(3 + (s[8] - '1'), s), Arrival::waits);
    }
    l.book.failed("mistyped", l.now);
    for (int i = 0; i < 3; ++i) l.book.failed("as-bad", l.now);
    for (int i = 0; i < 4; ++i) l.book.failed("worse", l.now);
    EXPECT_EQ(l.arrive(6, "mistyped"), Arrival::waits);
    EXPECT_EQ(l.arrive(7, "as-bad"), Arrival::closed);
    EXPECT_EQ(l.arrive(8, "worse"), Arrival::closed);
    EXPECT_EQ(l.arrive(9, "clean"), Arrival::waits);
    EXPECT_EQ(l.closed, (std::vector<Line::Left>{{5, Charge::token},
                                                 {7, Charge::if_knocking_fast},
                                                 {8, Charge::if_knocking_fast},
                                                 {4, Charge::token}}));
}

// A waiter whose client left gives its turn up, free, as soon as the line hears of it (the next
// time it is served), not only when a place is there for it: a full line of connections whose
// clients left turns nobody away for long.
TEST(WaitingLine, AWaiterWhoseClientLeftGivesUpItsTurnWhenTheLineHearsOfIt) {
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    for (std::uint64_t id = 3; id <= 5; ++id) ASSERT_EQ(l.arrive(id, "leaver-" + std::to_string(id)), Arrival::waits);
    for (std::uint64_t id = 3; id <= 5; ++id) {
        l.departed.insert(id);
        l.heard_gone.push_back(id);
    }
    l.now += 25ms;
    l.serve();
    const Charge knock = Charge::if_knocking_fast;
    EXPECT_EQ(l.closed, (std::vector<Line::Left>{{3, knock}, {4, knock}, {5, knock}}));
    EXPECT_EQ(l.line.size(), 0u);
    EXPECT_EQ(l.arrive(6, "controller"), Arrival::waits) << "the line has room again";
    for (std::uint64_t id = 3; id <= 5; ++id)
        EXPECT_EQ(l.book.standing("leaver-" + std::to_string(id), l.now), (Standing{0, 0})) << "leaving costs nothing";
    l.now = t0 + 2s;
    l.serve();
    EXPECT_TRUE(l.placed.contains(6));
}

// A person who tries again while their first connection waits keeps its turn: the newer
// connection takes it, ahead of those that came between.
TEST(WaitingLine, TryingAgainKeepsTheTurn) {
    Line l;
    l.arrive(1, "a");
    l.now = t0 + 500ms;
    l.arrive(2, "b");
    EXPECT_EQ(l.arrive(3, "person"), Arrival::waits);
    EXPECT_EQ(l.arrive(4, "stranger"), Arrival::waits);
    l.now = t0 + 1s;
    EXPECT_EQ(l.arrive(5, "person"), Arrival::waits);
    EXPECT_EQ(l.closed, (std::vector<Line::Left>{{3, Charge::token}}));
    l.now = t0 + 2s;
    l.serve();
    EXPECT_TRUE(l.placed.contains(5));
    EXPECT_FALSE(l.placed.contains(4));
}

// People behind one address each wait their turn, up to the address's share; one who gave up and
// tries again takes back the turn of their connection that was left behind, which goes free: the
// line hears of the leaving as it is served for the newcomer, and keeps the turn for it.
TEST(WaitingLine, PeopleBehindOneAddressEachWaitTheirTurn) {
    Line l(plenty, 2);
    l.arrive(1, "a");
    l.now = t0 + 500ms;
    l.arrive(2, "b");
    EXPECT_EQ(l.arrive(3, "nat"), Arrival::waits);
    l.now = t0 + 600ms;
    EXPECT_EQ(l.arrive(4, "other"), Arrival::waits);
    l.now = t0 + 700ms;
    EXPECT_EQ(l.arrive(5, "nat"), Arrival::waits);
    EXPECT_TRUE(l.closed.empty()) << "the second person behind the address waits on its own";
    // The first gives up and comes back: its new connection takes its turn, ahead of "other".
    l.departed.insert(3);
    l.heard_gone.push_back(3);
    l.now = t0 + 1s;
    EXPECT_EQ(l.arrive(6, "nat"), Arrival::waits);
    EXPECT_EQ(l.closed, (std::vector<Line::Left>{{3, Charge::if_knocking_fast}}));
    l.now = t0 + 2s;
    l.serve();
    EXPECT_TRUE(l.placed.contains(6));
    EXPECT_FALSE(l.placed.contains(4));
    EXPECT_EQ(l.book.spent("nat", l.now), 1) << "its start, and nothing for the connection left behind";
}

// A person whose client gives a connection up while it waits, and tries again, keeps their turn
// whether the line heard of the leaving before the new connection came or as it came, and however
// long the person took to come back while the turn's wait lasts: the new connection waits ahead of
// those that came after the first. Past that wait, it is a newcomer.
TEST(WaitingLine, APersonWhoGaveUpAndTriesAgainKeepsTheirTurn) {
    struct Case {
        const char* name;
        std::chrono::milliseconds back_after;  // from the leaving
        bool heard_first;                      // the line is served between the leaving and the return
        bool keeps_turn;
    };
    for (const Case c : {Case{"back at once, heard as it comes", 10ms, false, true},
                         Case{"back at once, heard before", 10ms, true, true}, Case{"back after 3 s", 3s, true, true},
                         Case{"back after its wait would be over", 9s, true, false}}) {
        SCOPED_TRACE(c.name);
        Line l;
        l.arrive(1, "a");
        l.arrive(2, "b");
        l.now = t0 + 100ms;
        ASSERT_EQ(l.arrive(3, "person"), Arrival::waits);
        l.now = t0 + 200ms;
        ASSERT_EQ(l.arrive(4, "stranger-1"), Arrival::waits);
        // Its client leaves.
        l.now = t0 + 300ms;
        l.departed.insert(3);
        l.heard_gone.push_back(3);
        if (c.heard_first) {
            l.now += 25ms;
            l.serve();
            EXPECT_EQ(l.line.size(), 1u) << "it gave its room up";
            EXPECT_EQ(l.line.kept_turns(), 1u);
        }
        // The places are proven meanwhile, and free none.
        l.places.advance(0, Stage::Proven, l.now);
        l.places.advance(1, Stage::Proven, l.now);
        l.now += c.back_after - 1ms;
        ASSERT_EQ(l.arrive(5, "stranger-2"), Arrival::waits);
        l.now += 1ms;
        ASSERT_EQ(l.arrive(6, "person"), Arrival::waits);
        EXPECT_EQ(l.closed.front(), (Line::Left{3, Charge::if_knocking_fast}));
        EXPECT_EQ(l.line.kept_turns(), 0u);
        // A place frees: the person's if it kept its turn, else the first stranger's still waiting.
        l.places.leave(0, l.now, Ending::blameless);
        l.serve();
        EXPECT_EQ(l.placed.contains(6), c.keeps_turn);
        EXPECT_EQ(l.placed.contains(5), !c.keeps_turn);
        EXPECT_EQ(l.book.standing("person", l.now).failures, 0);
    }
}

// A turn may be taken back while its first arrival's wait would last; the connection that takes
// it back late in that time reaches the front at once and waits for the next place as any
// connection does, from its own arrival.
TEST(WaitingLine, ATurnTakenBackLateWaitsForTheNextPlace) {
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    l.places.advance(0, Stage::Proven, l.now);
    l.places.advance(1, Stage::Proven, l.now);
    l.now = t0 + 100ms;
    ASSERT_EQ(l.arrive(3, "person"), Arrival::waits);
    l.now = t0 + 200ms;
    ASSERT_EQ(l.arrive(4, "stranger"), Arrival::waits);
    l.heard_gone.push_back(3);
    l.now = t0 + 8s + 900ms;
    ASSERT_EQ(l.arrive(5, "person"), Arrival::waits);
    l.now = t0 + 9s + 300ms;
    l.serve();
    EXPECT_EQ(l.closed, (std::vector<Line::Left>{{3, Charge::if_knocking_fast}, {4, Charge::token}}))
        << "the stranger's wait is over, the person's not";
    l.places.leave(0, l.now, Ending::blameless);
    l.serve();
    EXPECT_TRUE(l.placed.contains(5));
}

// A kept turn holds no room in the line: a full line turns the person away as anyone, and the turn
// is still theirs once there is room.
TEST(WaitingLine, AKeptTurnHoldsNoRoom) {
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    ASSERT_EQ(l.arrive(3, "person"), Arrival::waits);
    l.heard_gone.push_back(3);
    l.now += 25ms;
    for (std::uint64_t id = 4; id <= 6; ++id) ASSERT_EQ(l.arrive(id, "filler-" + std::to_string(id)), Arrival::waits);
    EXPECT_EQ(l.arrive(7, "person"), Arrival::closed) << "the line is full";
    l.heard_gone.push_back(6);
    l.now += 25ms;
    ASSERT_EQ(l.arrive(8, "person"), Arrival::waits);
    l.places.leave(0, l.now, Ending::blameless);
    l.serve();
    EXPECT_TRUE(l.placed.contains(8)) << "its kept turn, ahead of the fillers";
}

// The line keeps at most `remembered_sources` turns, however many sources leave. Connections that
// join and leave from sources never seen before, each waiting one serve, push out only each
// other's turns: a person whose connection waited seconds before they gave up keeps theirs through
// the flood, and their next connection is served ahead of everyone who came after it.
TEST(WaitingLine, AFloodOfLeaversNeverPushesOutThePersonsKeptTurn) {
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    l.places.advance(0, Stage::Proven, l.now);
    l.places.advance(1, Stage::Proven, l.now);
    ASSERT_EQ(l.arrive(3, "person"), Arrival::waits);
    std::uint64_t id = 4;
    // Two at a time beside the person, each connection leaving as soon as it waits.
    const auto flood = [&](std::size_t until_closed) {
        while (l.closed.size() < until_closed) {
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(l.arrive(id, "new-" + std::to_string(id)), Arrival::waits);
                l.heard_gone.push_back(id++);
            }
            l.now += 1ms;
            l.serve();
        }
    };
    flood(remembered_sources + 8);
    EXPECT_EQ(l.line.kept_turns(), remembered_sources);
    // The person gives up after 5 s in the line, while every turn that may be kept is.
    l.now = t0 + 5s;
    l.heard_gone.push_back(3);
    l.serve();
    flood(l.closed.size() + 64);
    EXPECT_EQ(l.line.kept_turns(), remembered_sources);
    ASSERT_EQ(l.arrive(id, "stranger"), Arrival::waits);
    ASSERT_EQ(l.arrive(id + 1, "person"), Arrival::waits);
    l.places.leave(0, l.now, Ending::blameless);
    l.serve();
    EXPECT_TRUE(l.placed.contains(id + 1)) << "the person's kept turn, ahead of the stranger";
    EXPECT_FALSE(l.placed.contains(id));
}

// A connection that takes a turn back is weighed against the budget of all as its source stood at
// that turn's first arrival, when it has spent more since (a colleague's tries behind the same
// address, say): trying again never puts a person behind those who came after their turn.
TEST(WaitingLine, ATurnTakenBackIsWeighedAsAtItsFirstArrival) {
    // None of the budget of all left, one token more every 100 ms.
    Line l(Budget{2, 100ms});
    l.book.start_unattributed(l.now);
    l.book.start_unattributed(l.now);
    ASSERT_EQ(l.arrive(1, "person"), Arrival::waits);
    l.heard_gone.push_back(1);
    l.now += 25ms;
    l.serve();
    ASSERT_EQ(l.line.kept_turns(), 1u);
    // Its address spends half its budget meanwhile: as it stands now, it needs two tokens of all.
    for (int i = 0; i < 4; ++i) l.book.charge("person", l.now);
    l.now = t0 + 100ms;
    ASSERT_EQ(l.arrive(2, "person"), Arrival::waits) << "one token: too few for its address as it stands now";
    l.now += 25ms;
    l.serve();
    EXPECT_TRUE(l.placed.contains(2)) << "weighed as at its turn's first arrival, one token is enough";
}

// Leaving the line and coming back pays nothing once in a while (a person who gave up and tries
// again), but a source that does it again and again, each connection left as soon as it waits,
// knocks: past a burst of its share it pays for each, so that its budget is soon spent, whether
// the new connection takes the turn of the one left behind or the line hears of the leaving first.
TEST(WaitingLine, LeavingAndComingBackAgainAndAgainPaysPastABurst) {
    Line l(plenty, 2);
    l.arrive(1, "a");
    l.arrive(2, "b");
    ASSERT_EQ(l.arrive(3, "flood"), Arrival::waits);
    std::uint64_t id = 3;
    for (int k = 0; k < 10; ++k) {
        l.departed.insert(id);
        if (k % 2) {
            l.heard_gone.push_back(id);
            l.now += 25ms;
            l.serve();
        } else {
            l.now += 1ms;
        }
        // Its eight tokens go with the comebacks past the two free: the tenth finds them spent.
        EXPECT_EQ(l.arrive(++id, "flood"), k < 9 ? Arrival::waits : Arrival::closed) << k;
    }
    EXPECT_EQ(l.book.spent("flood", l.now), 8);
    EXPECT_EQ(l.line.size(), 0u);
}

TEST(WaitingLine, ASourceWhoseBudgetIsSpentIsClosedUncharged) {
    Line l;
    for (int i = 0; i < 8; ++i) l.book.start("spent", l.now);
    EXPECT_EQ(l.arrive(1, "spent"), Arrival::closed);
    EXPECT_EQ(l.book.spent("spent", l.now), 8);
    EXPECT_EQ(l.line.size(), 0u);
}

TEST(WaitingLine, TheBudgetOfAllGoesInOrderOfArrival) {
    // Two starts in all, one more every 100 ms.
    Line l(Budget{2, 100ms});
    l.book.start_unattributed(l.now);
    l.book.start_unattributed(l.now);
    // "busy" came before and spent half its budget: it needs two tokens of all.
    for (int i = 0; i < 4; ++i) l.book.charge("busy", l.now);
    EXPECT_EQ(l.arrive(1, "busy"), Arrival::waits);
    // One token is back: enough for a quiet newcomer, but it is the waiter's turn first.
    l.now = t0 + 100ms;
    EXPECT_EQ(l.arrive(2, "quiet"), Arrival::waits);
    EXPECT_TRUE(l.placed.empty());
    // "busy" spends more of its budget meanwhile: it is still weighed as at its arrival.
    l.book.charge("busy", l.now);
    // Two tokens: the waiter's turn, then the newcomer's.
    l.now = t0 + 200ms;
    l.serve();
    ASSERT_TRUE(l.placed.contains(1) && l.placed.contains(2));
    EXPECT_LT(l.placed[1], l.placed[2]);
    EXPECT_TRUE(l.closed.empty());
}

}  // namespace
}  // namespace zanur::admission

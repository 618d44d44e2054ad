// Who gets a place when every place is held, and what that costs the sources: the verdicts in a
// table of situations. Churn against the places and the line is in churn_sweep_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "admission/params.hpp"
#include "admission/places.hpp"
#include "admission/book_fixture.hpp"

namespace zanur::admission {
namespace {

using namespace std::chrono_literals;

using namespace test;

PlaceRules rules(std::size_t places, std::size_t per) {
    PlaceRules r;
    r.places = places;
    r.per_source = per;
    r.grace = 2s;
    return r;
}

TEST(Places, VerdictsWhenEveryPlaceIsHeld) {
    struct Held {
        std::string source;
        std::chrono::milliseconds age;
        Stage stage = Stage::Unproven;
        bool attributed = true;
    };
    struct Case {
        const char* what;
        std::vector<Held> held;  // place n is the n-th
        std::string newcomer;
        bool attributed;
        Verdict verdict;
    };
    const Verdict free{};
    const Verdict no_place{Refusal::NoPlace, std::nullopt};
    auto taking = [](std::uint64_t n) { return Verdict{std::nullopt, n}; };
    const std::vector<Case> cases = {
        {"a free place", {{"a", 0ms}}, "b", true, free},
        {"equals: the newcomer is refused, the places keep their grace",
         {{"a", 1s}, {"b", 1s}, {"c", 0ms}, {"d", 0ms}}, "e", true, no_place},
        {"one held past its grace gives way, the oldest first",
         {{"a", 1s}, {"b", 3s}, {"c", 2s}, {"d", 0ms}}, "e", true, taking(1)},
        {"proven places and proofs being checked never give way",
         {{"a", 9s, Stage::Proven}, {"b", 9s, Stage::Proving}, {"c", 0ms}, {"d", 0ms}}, "e", true, no_place},
        {"a source holding more places gives way to one holding none",
         {{"a", 0ms}, {"b", 0ms}, {"b", 0ms}, {"c", 0ms}}, "e", true, taking(1)},
        {"but not to one that would hold as many, nor does the newcomer's own within its grace",
         {{"a", 0ms}, {"b", 0ms}, {"b", 0ms}, {"e", 0ms}}, "e", true, no_place},
        {"one past its grace gives way before the newcomer's own: a page's connections side by side",
         {{"a", 5s}, {"b", 0ms}, {"e", 0ms}, {"c", 0ms}}, "e", true, taking(0)},
        {"within its grace the newcomer's own place is kept as others' are: a page's, a neighbour's",
         {{"a", 1s}, {"b", 0ms}, {"e", 0ms}, {"c", 0ms}}, "e", true, no_place},
        {"a source at its share takes only its own place",
         {{"e", 0ms}, {"e", 0ms}, {"a", 5s}}, "e", true, taking(0)},
        {"sessions under way are no share: a source whose places are all proven takes a free place",
         {{"e", 0ms, Stage::Proven}, {"e", 0ms, Stage::Proven}, {"a", 5s}}, "e", true, free},
        {"nor do they weigh: a colleague's session keeps the person behind its address their place",
         {{"e", 0ms, Stage::Proven}, {"e", 0ms}, {"a", 0ms}, {"b", 0ms}}, "s", true, no_place},
        {"nor does the newcomer's own colleague's session: it weighs as holding none against a source with two",
         {{"e", 0ms, Stage::Proven}, {"a", 0ms}, {"a", 0ms}, {"b", 0ms}}, "e", true, taking(1)},
        {"a proof being checked still weighs",
         {{"e", 0ms, Stage::Proving}, {"e", 0ms}, {"a", 0ms}, {"b", 0ms}}, "s", true, taking(1)},
        {"a client that has not proven its source gives way to one that has",
         {{"a", 0ms}, {"b", 0ms, Stage::Unproven, false}, {"c", 0ms}, {"d", 0ms}}, "e", true, taking(1)},
        {"a client that has not proven its source takes only a free place",
         {{"a", 5s}, {"b", 5s}, {"c", 5s}, {"d", 5s}}, "e", false, no_place},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SourceBook book(per_source, plenty);
        Places places(rules(4, 2), book);
        for (const auto& h : c.held) {
            const Instant since = t0 - h.age;
            const auto n = places.enter(h.source, since, std::nullopt, h.attributed);
            places.advance(n, h.stage, since);
        }
        EXPECT_EQ(places.judge(c.newcomer, t0, c.attributed), c.verdict);
    }
}

// A proven place that ends no longer counts for its source: once it is gone the source's places
// weigh as they did before it, and its share is its share again.
TEST(Places, AProvenPlaceThatEndsCountsNoMore) {
    SourceBook book(per_source, plenty);
    Places places(rules(4, 2), book);
    const auto session = places.enter("e", t0, std::nullopt);
    places.advance(session, Stage::Proven, t0);
    const auto first = places.enter("e", t0, std::nullopt);
    places.leave(session, t0 + 1s, Ending::blameless);
    places.enter("e", t0 + 1s, std::nullopt);
    EXPECT_EQ(places.unproven_held_by("e"), 2u);
    EXPECT_EQ(places.judge("e", t0 + 1s), (Verdict{std::nullopt, first})) << "at its share, it takes its own oldest";
}

// Within its grace a place never goes to a newcomer for being quieter: from ever-new addresses
// every newcomer would be, and a controller that had to try twice would always give way.
TEST(Places, APlaceInItsGraceIsNotTakenForWhatItsSourceSpent) {
    SourceBook book(per_source, plenty);
    Places places(rules(2, 2), book);
    for (int i = 0; i < 3; ++i) book.failed("controller", t0);  // tries that failed before
    places.enter("controller", t0, std::nullopt);
    places.enter("other", t0, std::nullopt);
    ASSERT_EQ(book.spent("controller", t0 + 500ms), 4);
    EXPECT_EQ(places.judge("fresh", t0 + 500ms), (Verdict{Refusal::NoPlace, std::nullopt}));
}

// Turned away, a source pays only for knocking faster than a burst of its share of the table (a
// browser's page of connections, a few people behind one address); past it, each knock right
// after another costs a token.
TEST(Places, OnlyKnockingPastABurstOfItsShareCostsItsSource) {
    SourceBook book(per_source, plenty);
    Places places(rules(2, 2), book);
    places.turned_away("a", Refusal::NoPlace, t0);
    places.turned_away("b", Refusal::AllSpent, t0);
    places.turned_away("c", Refusal::NoPlace, t0, false);
    places.turned_away("c", Refusal::NoPlace, t0, false);
    for (int i = 0; i < 10; ++i) places.turned_away("d", Refusal::NoPlace, t0 + std::chrono::milliseconds(i));
    places.turned_away("d", Refusal::SourceSpent, t0 + 10ms);
    for (int i = 0; i < 10; ++i) places.turned_away("e", Refusal::NoPlace, t0 + std::chrono::seconds(3 * i));
    EXPECT_EQ(book.spent("a", t0), 0);
    EXPECT_EQ(book.spent("b", t0), 0);
    EXPECT_EQ(book.spent("c", t0), 0) << "a source not proven to be who it says is charged nothing";
    EXPECT_EQ(book.spent("d", t0 + 10ms), 8) << "knocking flat out pays past its share, but not for what it cannot help";
    EXPECT_EQ(book.spent("e", t0 + 27s), 0) << "a person trying again every few seconds pays nothing";
}

// A source at its share cannot hold a place within its grace by renewing it: the newer connection
// takes the place with its age, so that once the first grace is over anyone may take it, and each
// renewal is paid for, in every table: by its start where starts are paid (a person's retry is not
// a failure), as a failure where they are not. Its own place past its grace is any stale place: it
// failed, and the newcomer's grace is its own.
TEST(Places, ARenewedPlaceKeepsItsAgeAndCostsItsSource) {
    for (const bool counts_starts : {true, false}) {
        SCOPED_TRACE(counts_starts ? "a table of handshakes" : "a table that counts no starts");
        SourceBook book(Budget{8, 1h}, plenty);  // nothing comes back during the test
        PlaceRules r = rules(2, 1);
        r.counts_starts = counts_starts;
        Places places(r, book);
        auto held = places.enter("a", t0, std::nullopt);
        places.enter("b", t0 + 1s, std::nullopt);
        const int start = counts_starts ? 1 : 0;
        // "a" renews its place again and again within the first grace.
        for (int i = 1; i <= 3; ++i) {
            const Instant at = t0 + std::chrono::milliseconds(600 * i);
            const Verdict v = places.judge("a", at);
            ASSERT_EQ(v, (Verdict{std::nullopt, held})) << i;
            held = places.enter("a", at, v.gives_way);
            EXPECT_EQ(book.spent("a", at), start + i) << i;
            EXPECT_EQ(book.standing("a", at).failed_lately(), !counts_starts) << i;
        }
        // Past the first grace, a stranger takes it, whoever renewed it last.
        EXPECT_EQ(places.judge("c", t0 + 2050ms), (Verdict{std::nullopt, held}));
        // Or "a" itself: its stale place failed, and its new one has a grace of its own.
        const Instant late = t0 + 2100ms;
        held = places.enter("a", late, places.judge("a", late).gives_way);
        EXPECT_EQ(book.standing("a", late), (Standing{2 * start + 4, counts_starts ? 1 : 4}));
        EXPECT_EQ(places.judge("c", late + 500ms), (Verdict{Refusal::NoPlace, std::nullopt}));
    }
}

// Every table prices what ends badly alike, whether or not it counts starts: a failure costs a
// token and marks its source; what was no fault of the place's costs nothing.
TEST(Places, WhatGivingWayOrEndingCostsItsSource) {
    for (const bool counts_starts : {true, false}) {
        SCOPED_TRACE(counts_starts ? "a table of handshakes" : "a table that counts no starts");
        SourceBook book(per_source, plenty);
        PlaceRules r = rules(4, 2);
        r.counts_starts = counts_starts;
        Places places(r, book);
        const int start = counts_starts ? 1 : 0;
        const auto own = places.enter("a", t0, std::nullopt);
        const auto stale = places.enter("b", t0 - 3s, std::nullopt);
        const auto young = places.enter("c", t0, std::nullopt);
        const auto timed_out = places.enter("d", t0, std::nullopt);
        ASSERT_EQ(book.spent("a", t0), start);
        ASSERT_EQ(book.spent("b", t0), 0);  // its start came back with time
        // Its own source made it give way: paid by the new start, or a failure where starts are free.
        places.enter("a", t0, own);
        EXPECT_EQ(book.spent("a", t0), 1 + start);
        // Held past its grace without a proof: a failure, as a time-out is.
        places.enter("e", t0, stale);
        EXPECT_EQ(book.spent("b", t0), 1);
        EXPECT_TRUE(book.standing("b", t0).failed_lately());
        places.leave(timed_out, t0 + 10s);
        EXPECT_EQ(book.standing("d", t0 + 10s), (Standing{1, true}));
        // Taken by a quieter source before its grace was over: no fault of its own.
        places.enter("f", t0, young);
        EXPECT_EQ(book.standing("c", t0), (Standing{start, false}));
        // Its owner says it ended for no fault of its own (it sent its first byte, had its
        // request answered).
        places.leave(places.enter("g", t0, std::nullopt), t0, Ending::blameless);
        EXPECT_EQ(book.standing("g", t0), (Standing{start, false}));
    }
}

// A place whose peer went away before doing anything costs nothing, but for one grace after its
// end the next newcomer of its source that takes the table's last place (the one it left, say)
// takes its start: closing a connection and coming back a moment later never buys a new grace,
// and costs a token where starts are free, never a failure. To a table with room to spare it
// renews nothing and costs nothing (a port monitor, a client that gave up after connecting and
// tries again). A place that did its step, or that ended more than a grace before, gives nothing
// to the next.
TEST(Places, ComingBackAMomentAfterGoingAwayKeepsThePlacesAge) {
    struct Case {
        const char* what;
        Ending ending;
        std::chrono::milliseconds back_after;  // from the end to the next connection
        bool table_full;                       // at its return: its place is the last
        bool keeps_age;
    };
    const Case cases[] = {
        {"went away, back 0.1 ms later to the last place", Ending::went_away, 0ms, true, true},
        {"went away, back 20 ms later to the last place", Ending::went_away, 20ms, true, true},
        {"went away, back 0.1 ms later to a table with room", Ending::went_away, 0ms, false, false},
        {"went away, back after the grace", Ending::went_away, 1000ms, true, false},
        {"did its step", Ending::blameless, 0ms, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceBook book(Budget{8, 1h}, plenty);
        PlaceRules r = rules(3, 2);
        r.grace = 1s;
        r.counts_starts = false;
        Places places(r, book);
        const Instant ended = t0 + 900ms;
        places.leave(places.enter("cycler", t0, std::nullopt), ended, c.ending);
        EXPECT_EQ(book.standing("cycler", ended), (Standing{0, 0})) << "going away costs nothing";
        const Instant back = ended + c.back_after + 100us;
        places.enter("other", back, std::nullopt);
        if (c.table_full) places.enter("another", back, std::nullopt);
        const auto again = places.enter("cycler", back, std::nullopt);
        if (!c.table_full) places.enter("another", back, std::nullopt);
        // The table is full; past the first place's grace a newcomer takes the renewed one.
        const Verdict v = places.judge("newcomer", back + 150ms);
        if (c.keeps_age) {
            EXPECT_EQ(v, (Verdict{std::nullopt, again}));
            EXPECT_EQ(book.standing("cycler", back), (Standing{1, 0})) << "a token, never a failure";
        } else {
            EXPECT_EQ(v, (Verdict{Refusal::NoPlace, std::nullopt}));
            EXPECT_EQ(book.standing("cycler", back), (Standing{0, 0}));
        }
    }
}

// A source's sessions under way do not make its return contested: with room in the table and
// below its share of unproven places, a place that went away a moment before gives the next one
// nothing of its age and costs nothing, whatever sessions its source has running beside it.
TEST(Places, ComingBackBesideItsSourcesSessionsToATableWithRoomRenewsNothing) {
    SourceBook book(Budget{8, 1h}, plenty);
    PlaceRules r = rules(4, 2);
    r.grace = 1s;
    r.counts_starts = false;
    Places places(r, book);
    places.advance(places.enter("person", t0, std::nullopt), Stage::Proven, t0);
    const Instant ended = t0 + 900ms;
    places.leave(places.enter("person", t0, std::nullopt), ended, Ending::went_away);
    const Instant back = ended + 1ms;
    const auto again = places.enter("person", back, std::nullopt);
    EXPECT_EQ(book.standing("person", back), (Standing{0, 0})) << "a return to a table with room costs nothing";
    places.enter("other", back, std::nullopt);
    places.enter("another", back, std::nullopt);
    // The table is full; past the first place's grace, the new one still has its own.
    EXPECT_EQ(places.judge("newcomer", back + 150ms), (Verdict{Refusal::NoPlace, std::nullopt}));
    EXPECT_TRUE(places.holds(again));
}

// An address that connects and closes before its first byte again and again, with nobody else
// about: nothing to pay, however often, so that its next connection (a controller's) is let in.
TEST(Places, ProbingAnIdleTableCostsNothing) {
    SourceBook book(host_book);
    Places places(first_byte_places, book);
    Instant at = t0;
    for (int i = 0; i < 40; ++i, at += 300ms) places.leave(places.enter("monitor", at, std::nullopt), at + 1ms, Ending::went_away);
    EXPECT_EQ(book.standing("monitor", at), (Standing{0, 0}));
    EXPECT_FALSE(book.source_spent("monitor", at));
}

// What went away is remembered within bounds: a source's last few, and in all at most as many
// sources as the book remembers.
TEST(Places, WhatWentAwayIsRememberedWithinABound) {
    SourceBook book(Budget{8, 1h}, plenty);
    PlaceRules r = rules(1, 2);
    r.counts_starts = false;
    Places places(r, book);
    // A return to the table's only place, done at once.
    auto back = [&](const std::string& source, Instant at) {
        places.leave(places.enter(source, at, std::nullopt), at, Ending::blameless);
    };
    // One source's three places go away: the next two of it take the last two starts.
    std::vector<std::uint64_t> held;
    for (int i = 0; i < 3; ++i) held.push_back(places.enter("a", t0 + std::chrono::milliseconds(i), std::nullopt));
    for (const auto place : held) places.leave(place, t0 + 100ms, Ending::went_away);
    for (int i = 0; i < 3; ++i) back("a", t0 + 200ms);
    EXPECT_EQ(book.spent("a", t0 + 200ms), 2);
    // Ever-new sources going away by the thousand: the oldest is forgotten first.
    for (int i = 0; i < 5000; ++i)
        places.leave(places.enter("new-" + std::to_string(i), t0 + 300ms, std::nullopt), t0 + 300ms, Ending::went_away);
    back("new-0", t0 + 400ms);
    back("new-4999", t0 + 400ms);
    EXPECT_EQ(book.standing("new-0", t0 + 400ms), (Standing{0, 0}));
    EXPECT_EQ(book.standing("new-4999", t0 + 400ms), (Standing{1, 0}));
}

TEST(Places, ProvenPlacesGiveTheirStartBackAndRefusedOnesPay) {
    SourceBook book(per_source, plenty);
    Places places(rules(16, 4), book);
    const auto good = places.enter("a", t0, std::nullopt);
    places.advance(good, Stage::Proving, t0);
    places.advance(good, Stage::Proven, t0);
    places.leave(good, t0 + 1h);
    EXPECT_EQ(book.spent("a", t0), 0);
    const auto wrong = places.enter("b", t0, std::nullopt);
    places.advance(wrong, Stage::Proving, t0);
    places.leave(wrong, t0);
    EXPECT_EQ(book.spent("b", t0), 2);
    const auto replaced = places.enter("c", t0, std::nullopt);
    places.leave(replaced, t0, Ending::blameless);
    EXPECT_EQ(book.spent("c", t0), 1);
    const auto unattributed = places.enter("d", t0, std::nullopt, false);
    places.leave(unattributed, t0);
    EXPECT_EQ(book.spent("d", t0), 0) << "a source not proven to be who it says is charged nothing";
}

}  // namespace
}  // namespace zanur::admission

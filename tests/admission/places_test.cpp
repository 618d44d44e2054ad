// Who gets a place when every place is held, and what that costs the sources: the verdicts in a
// table of situations, then churners that come back at once, from one source, from many and
// from sources never seen before, against a newcomer that needs its grace to prove itself.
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
        {"but not to one that would hold as many",
         {{"a", 0ms}, {"b", 0ms}, {"b", 0ms}, {"e", 0ms}}, "e", true, taking(3)},
        {"the newcomer's own source gives way first, even before one past its grace",
         {{"a", 5s}, {"b", 0ms}, {"e", 0ms}, {"c", 0ms}}, "e", true, taking(2)},
        {"a source at its share takes only its own place",
         {{"e", 0ms}, {"e", 0ms}, {"a", 5s}}, "e", true, taking(0)},
        {"a source at its share with only proven places is refused",
         {{"e", 0ms, Stage::Proven}, {"e", 0ms, Stage::Proven}, {"a", 5s}}, "e", true, no_place},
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

TEST(Places, WhatGivingWayCostsItsSource) {
    SourceBook book(per_source, plenty);
    Places places(rules(4, 2), book);
    const auto own = places.enter("a", t0, std::nullopt);
    const auto stale = places.enter("b", t0 - 3s, std::nullopt);
    const auto young = places.enter("c", t0, std::nullopt);
    places.enter("d", t0, std::nullopt);
    ASSERT_EQ(book.spent("a", t0), 1);
    ASSERT_EQ(book.spent("b", t0), 0);  // its start came back with time
    // Its own source made it give way: a failure, besides the new start.
    places.enter("a", t0, own);
    EXPECT_EQ(book.spent("a", t0), 3);
    // Held past its grace without a proof: a failure, as a time-out is.
    places.enter("e", t0, stale);
    EXPECT_EQ(book.spent("b", t0), 1);
    // Taken by a quieter source before its grace was over: no fault of its own.
    places.enter("f", t0, young);
    EXPECT_EQ(book.spent("c", t0), 1);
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
    places.leave(replaced, t0, true);
    EXPECT_EQ(book.spent("c", t0), 1);
    const auto unattributed = places.enter("d", t0, std::nullopt, false);
    places.leave(unattributed, t0);
    EXPECT_EQ(book.spent("d", t0), 0) << "a source not proven to be who it says is charged nothing";
}

// A churn: `sources` sources (ever-new ones when `fresh`), each keeping `per_source` connections
// that start their handshake and never prove anything, reconnecting the instant they are refused
// or ended, every `step`; meanwhile, once the churn has held its places past their grace, a
// controller comes every few seconds and needs `proof_time` to prove itself. Returns how many of
// the controller's tries kept their place until their proof, and how many handshakes the churn
// started.
struct ChurnOutcome {
    int controller_in = 0;
    int controller_tries = 0;
    long churn_starts = 0;
};

ChurnOutcome churn(int sources, int per_source_connections, bool fresh, std::chrono::milliseconds step,
                   std::chrono::seconds length, std::chrono::milliseconds proof_time) {
    SourceBook book(per_source_starts, all_session_starts);
    PlaceRules r = rules(16, 4);
    r.grace = session_grace;
    Places places(r, book);
    ChurnOutcome out;
    std::vector<std::optional<std::uint64_t>> held(static_cast<std::size_t>(sources * per_source_connections));
    std::vector<std::string> names;
    for (int i = 0; i < sources; ++i) names.push_back("churner-" + std::to_string(i));
    long next_fresh = 0;
    bool controller_waits = false;  // for its proof, in place number `controller`
    std::uint64_t controller = 0;
    Instant controller_since{};
    const auto controller_every = 2700ms;
    Instant next_try = t0 + 3s;
    for (Instant now = t0; now < t0 + length; now += step) {
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (held[i] && places.holds(*held[i])) continue;  // still waiting for its time-out
            const std::string source = fresh ? "fresh-" + std::to_string(next_fresh++) : names[i % names.size()];
            const auto entry = places.admit(source, now);
            held[i] = entry ? std::optional(entry->place) : std::nullopt;
            if (entry) ++out.churn_starts;
        }
        if (controller_waits && !places.holds(controller)) controller_waits = false;  // displaced
        if (controller_waits && now - controller_since >= proof_time) {
            places.advance(controller, Stage::Proven, now);
            places.leave(controller, now);
            ++out.controller_in;
            controller_waits = false;
        }
        if (!controller_waits && now >= next_try && now < t0 + length - 1s) {
            next_try = now + controller_every;
            ++out.controller_tries;
            if (auto entry = places.admit("controller", now)) {
                controller = entry->place;
                controller_since = now;
                controller_waits = true;
            }
        }
    }
    return out;
}

TEST(Places, AControllerGetsInDuringChurnAndTheChurnStaysBounded) {
    struct Case {
        const char* what;
        int sources;
        int per;
        bool fresh;
    };
    const Case cases[] = {
        {"one source, 8 connections", 1, 8, false},
        {"8 sources, 2 connections each", 8, 2, false},
        {"32 sources", 32, 1, false},
        {"64 sources", 64, 1, false},
        {"128 sources, 2 connections each", 128, 2, false},
        {"16 ever-new sources at a time", 16, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = churn(c.sources, c.per, c.fresh, 2ms, 60s, 350ms);
        EXPECT_EQ(out.controller_in, out.controller_tries);
        EXPECT_GE(out.controller_tries, 20);
        if (!c.fresh) {
            // Each source: its burst, then a start for each token that comes back.
            const long bound = c.sources * static_cast<long>(per_source_starts.burst + 60s / per_source_starts.refill + 1);
            EXPECT_LE(out.churn_starts, bound);
        }
        std::printf("%s: controller %d of %d, churn started %ld handshakes in 60 s\n", c.what, out.controller_in,
                    out.controller_tries, out.churn_starts);
    }
}

}  // namespace
}  // namespace zanur::admission

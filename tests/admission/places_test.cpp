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

// Within its grace a place never goes to a newcomer for being quieter: from ever-new addresses
// every newcomer would be, and a controller that had to try twice would always give way.
TEST(Places, APlaceInItsGraceIsNotTakenForWhatItsSourceSpent) {
    SourceBook book(per_source, plenty);
    Places places(rules(2, 2), book);
    for (int i = 0; i < 3; ++i) book.penalize("controller", t0);  // tries that failed before
    places.enter("controller", t0, std::nullopt);
    places.enter("other", t0, std::nullopt);
    ASSERT_EQ(book.spent("controller", t0 + 500ms), 4);
    EXPECT_EQ(places.judge("fresh", t0 + 500ms), (Verdict{Refusal::NoPlace, std::nullopt}));
}

TEST(Places, EachKnockOfAProvenSourceCostsAToken) {
    SourceBook book(per_source, plenty);
    Places places(rules(2, 2), book);
    places.refuse("a", Refusal::NoPlace, t0);
    places.refuse("b", Refusal::AllSpent, t0);
    places.refuse("c", Refusal::NoPlace, t0, false);
    for (int i = 0; i < 10; ++i) places.refuse("d", Refusal::NoPlace, t0);
    places.refuse("d", Refusal::SourceSpent, t0);
    EXPECT_EQ(book.spent("a", t0), 1);
    EXPECT_EQ(book.spent("b", t0), 1);
    EXPECT_EQ(book.spent("c", t0), 0) << "a source not proven to be who it says is charged nothing";
    EXPECT_EQ(book.spent("d", t0), 10) << "once spent, a source is refused before anything and pays nothing more";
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

}  // namespace
}  // namespace zanur::admission

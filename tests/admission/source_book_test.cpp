// The budgets of handshake starts: per source, and of all sources shared out by quietness; what
// failures and knocks cost, and how long a failure marks its source.
#include <gtest/gtest.h>

#include <string>

#include "admission/book_fixture.hpp"
#include "admission/source_book.hpp"

namespace zanur::admission {
namespace {

using namespace std::chrono_literals;

using namespace test;

TEST(SourceBook, ASourceStartsItsBurstThenOneARefill) {
    SourceBook book(per_source, plenty);
    for (int i = 0; i < 8; ++i) {
        ASSERT_FALSE(book.may_start("a", t0)) << i;
        book.start("a", t0);
    }
    EXPECT_EQ(book.may_start("a", t0), Refusal::SourceSpent);
    EXPECT_FALSE(book.may_start("b", t0)) << "another source has its own budget";
    EXPECT_EQ(book.may_start("a", t0 + 999ms), Refusal::SourceSpent);
    EXPECT_FALSE(book.may_start("a", t0 + 1s));
    EXPECT_EQ(book.spent("a", t0 + 1s), 7);
    EXPECT_EQ(book.spent("a", t0 + 8s), 0);
    EXPECT_EQ(book.remembered(), 1u);
    book.failed("a", t0 + 8s);
    EXPECT_EQ(book.remembered(), 1u);
    book.proven("a");  // a full bucket is the same as none
    EXPECT_EQ(book.remembered(), 0u);
}

TEST(SourceBook, FailuresCostMoreAndProofsGiveTheStartBack) {
    SourceBook book(per_source, plenty);
    // A start that proves the password costs nothing in the end: a controller that comes again
    // and again is never refused.
    for (int i = 0; i < 100; ++i) {
        ASSERT_FALSE(book.may_start("controller", t0)) << i;
        book.start("controller", t0);
        book.proven("controller");
    }
    // One that fails costs two tokens: four in a row spend the budget.
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(book.may_start("guesser", t0)) << i;
        book.start("guesser", t0);
        book.failed("guesser", t0);
    }
    EXPECT_EQ(book.may_start("guesser", t0), Refusal::SourceSpent);
    // Debt is bounded: a source that keeps failing is back within twice its burst's refill.
    for (int i = 0; i < 100; ++i) book.failed("guesser", t0);
    EXPECT_EQ(book.may_start("guesser", t0 + 8s), Refusal::SourceSpent);
    EXPECT_FALSE(book.may_start("guesser", t0 + 9s));
}

TEST(SourceBook, TheBudgetOfAllIsLeftToTheQuietestSources) {
    // 16 starts in all, one more every 100 ms.
    SourceBook book(per_source, Budget{16, 100ms});
    // A source that keeps coming spends its own budget, and with it its claim on that of all:
    // having spent half of its own, it may start only while half of all is left.
    for (int i = 0; i < 4; ++i) book.start("busy", t0);
    for (int i = 0; i < 7; ++i) book.start_unattributed(t0);
    // 5 of 16 left; "busy" spent 4 of 8: it needs 1 + 8.
    EXPECT_EQ(book.may_start("busy", t0), Refusal::AllSpent);
    EXPECT_FALSE(book.may_start("quiet", t0));
    for (int i = 0; i < 4; ++i) book.start("quiet-" + std::to_string(i), t0);
    // 1 left: only a source that has not come lately takes it.
    EXPECT_FALSE(book.may_start("quiet", t0));
    EXPECT_EQ(book.may_start("quiet-0", t0), Refusal::AllSpent);
    book.start("quiet", t0);
    EXPECT_EQ(book.may_start("another", t0), Refusal::AllSpent);
    EXPECT_FALSE(book.may_start("another", t0 + 100ms));
    // A connection that waited for its turn is weighed as at its arrival, never worse than now.
    EXPECT_EQ(book.may_start("busy", t0 + 400ms), Refusal::AllSpent);  // 5 of 16 back; it needs 9
    EXPECT_FALSE(book.may_start("busy", t0 + 400ms, 0));
    EXPECT_EQ(book.may_start("busy", t0 + 400ms, 6), Refusal::AllSpent);
}

TEST(SourceBook, OnlyKnockingAgainWithinMomentsCosts) {
    SourceBook book(BookRules{Budget{8, 1h}, plenty, 25ms, 60s});
    struct Knock {
        std::chrono::milliseconds at;
        int spent_after;
    };
    // A person trying again every few seconds, a client's retransmissions: never charged. One
    // knocking as fast as it can pays for every knock but the first of a burst.
    const Knock knocks[] = {{0ms, 0}, {3000ms, 0}, {3024ms, 1}, {3030ms, 2}, {3054ms, 3}, {3080ms, 3}, {6000ms, 3}};
    for (const Knock k : knocks) {
        book.settle("a", Charge::if_knocking_fast, t0 + k.at);
        EXPECT_EQ(book.spent("a", t0 + k.at), k.spent_after) << k.at.count() << " ms";
    }
    book.settle("b", Charge::none, t0);
    book.settle("c", Charge::token, t0);
    EXPECT_EQ(book.spent("b", t0), 0);
    EXPECT_EQ(book.spent("c", t0), 1);
    EXPECT_FALSE(book.standing("c", t0).failed_lately()) << "a charge is not a failure";
}

// A burst of turn-aways up to a table's share for one source is free (a browser's page of
// connections); knocking on past it pays for every knock, and the burst comes back over a few
// seconds: a burst for a page, not a rate of free knocks.
TEST(SourceBook, ABurstOfTurnAwaysUpToTheShareIsFree) {
    struct Case {
        const char* what;
        int knocks;
        std::chrono::microseconds apart;
        int spent_after;
    };
    const Case cases[] = {
        {"a browser's six connections at once", 6, 100us, 0},
        {"its share at once", 8, 0us, 0},
        {"ten at once", 10, 100us, 2},
        {"a hundred flat out", 100, 1000us, 92},
        {"a person trying again every second", 100, 1000000us, 0},
        {"forty a second", 100, 25000us, 92},
    };
    const BookRules rules{Budget{200, 1h}, plenty, 4s, 60s};
    for (const Case& c : cases) {
        SourceBook book(rules);
        Instant at = t0;
        for (int i = 0; i < c.knocks; ++i, at += c.apart) book.settle("a", Charge::if_knocking_fast, at, 8);
        EXPECT_EQ(book.spent("a", at), c.spent_after) << c.what;
    }
    // After a burst, the free turn-aways come back with time: all eight after 4 s.
    SourceBook book(rules);
    for (int i = 0; i < 8; ++i) book.settle("a", Charge::if_knocking_fast, t0, 8);
    for (int i = 0; i < 8; ++i) book.settle("a", Charge::if_knocking_fast, t0 + 4s, 8);
    EXPECT_EQ(book.spent("a", t0 + 4s), 0);
    book.settle("a", Charge::if_knocking_fast, t0 + 4s, 8);
    EXPECT_EQ(book.spent("a", t0 + 4s), 1);
}

// The knock records are bounded without being wiped: 2,100 addresses knocking bursts of eight
// every 25 ms each have their eight free once, and pay for the rest. When every record is held,
// the one nearest to whole is forgotten, and a source without a record then starts with no free
// turn-away: filling the memory never makes a burst whole again.
TEST(SourceBook, KnockRecordsAreBoundedWithoutWipingTheBursts) {
    {
        SourceBook book(BookRules{Budget{1000, 1h}, plenty, 4s, 60s});
        constexpr int addresses = 2100;
        constexpr int rounds = 10;
        for (int round = 0; round < rounds; ++round)
            for (int a = 0; a < addresses; ++a)
                for (int k = 0; k < 8; ++k)
                    book.settle("knocker-" + std::to_string(a), Charge::if_knocking_fast, t0 + 25ms * round, 8);
        long paid = 0;
        for (int a = 0; a < addresses; ++a) paid += book.spent("knocker-" + std::to_string(a), t0 + 250ms);
        EXPECT_EQ(paid, static_cast<long>(addresses) * (rounds * 8 - 8));
    }
    SourceBook book(BookRules{Budget{1000, 1h}, plenty, 4s, 60s});
    for (int k = 0; k < 8; ++k) book.settle("knocker", Charge::if_knocking_fast, t0, 8);
    for (int i = 0; i < 5000; ++i) {
        book.settle("other-" + std::to_string(i), Charge::if_knocking_fast, t0 + 1ms, 8);
        ASSERT_LE(book.remembered(), 2 * remembered_sources);
    }
    EXPECT_EQ(book.spent("other-0", t0 + 1ms), 0) << "its first turn-away was free";
    book.settle("knocker", Charge::if_knocking_fast, t0 + 2ms, 8);
    book.settle("other-0", Charge::if_knocking_fast, t0 + 2ms, 8);
    EXPECT_EQ(book.spent("knocker", t0 + 2ms), 1) << "its burst spent, it was kept";
    EXPECT_EQ(book.spent("other-0", t0 + 2ms), 1) << "forgotten, it starts with no free turn-away";
}

TEST(SourceBook, AFailureMarksItsSourceUntilItIsProvenOrForgotten) {
    SourceBook book(BookRules{Budget{8, 10s}, plenty, 25ms, 60s});
    book.start("a", t0);
    book.failed("a", t0 + 1s);
    EXPECT_EQ(book.standing("a", t0 + 1s), (Standing{2, true}));
    // Its tokens come back long before the mark goes.
    EXPECT_EQ(book.standing("a", t0 + 30s), (Standing{0, true}));
    EXPECT_EQ(book.standing("a", t0 + 61s), (Standing{0, false}));
    // Failures are counted while each comes within a minute of the last.
    book.failed("a", t0 + 70s);
    book.failed("a", t0 + 120s);
    EXPECT_EQ(book.standing("a", t0 + 121s).failures, 2);
    book.failed("a", t0 + 179s);
    EXPECT_EQ(book.standing("a", t0 + 200s).failures, 3);
    book.failed("a", t0 + 300s);
    EXPECT_EQ(book.standing("a", t0 + 300s).failures, 1) << "a failure after a quiet minute starts again";
    book.failed("b", t0);
    book.proven("b");
    EXPECT_EQ(book.standing("b", t0), (Standing{0, false}));
}

TEST(SourceBook, EverNewSourcesAreRememberedWithinABound) {
    SourceBook book(per_source, plenty);
    for (std::uint32_t i = 0; i < 50'000; ++i) {
        const std::string source = "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                                   std::to_string(i & 255);
        book.start(source, t0 + std::chrono::milliseconds(i));
        book.failed(source, t0 + std::chrono::milliseconds(i));
        ASSERT_LE(book.remembered(), remembered_sources);
    }
    // The most indebted are kept longest: a source that keeps failing stays refused.
    for (int i = 0; i < 16; ++i) book.failed("churner", t0 + 50s);
    for (std::uint32_t i = 0; i < 10'000; ++i) {
        book.start("new-" + std::to_string(i), t0 + 50s);
        book.failed("new-" + std::to_string(i), t0 + 50s);
    }
    EXPECT_EQ(book.may_start("churner", t0 + 50s), Refusal::SourceSpent);
}

}  // namespace
}  // namespace zanur::admission

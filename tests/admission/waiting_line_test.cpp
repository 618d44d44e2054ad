// The line of connections waiting for a place, over the real places and budgets: who is served
// first, what waiting and leaving cost, and the budget of all going in order of arrival.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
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
struct Line final : PlaceSeeker {
    explicit Line(Budget in_all = plenty) : book(per_source, in_all), places(rules(), book), line(LineRules{3, 9s, 25ms}) {}

    static PlaceRules rules() {
        PlaceRules r;
        r.places = 2;
        r.per_source = 2;
        r.grace = 2s;
        return r;
    }

    std::optional<Refusal> ask(const Asking& asking) override {
        ++asks;
        auto entry = places.admit(asking.source, now, true, asking.ranking);
        if (!entry) return entry.error();
        placed[asking.id] = entry->place;
        return std::nullopt;
    }
    int spent(std::string_view source) override { return book.spent(source, now); }
    void leaves(std::uint64_t id, std::string_view source, bool charged) override {
        if (charged) book.spend(source, now);
        left.push_back({id, charged});
    }

    Arrival arrive(std::uint64_t id, const std::string& source) { return line.arrive(id, source, now, *this); }
    void serve() { line.serve(now, *this); }

    struct Left {
        std::uint64_t id;
        bool charged;
        bool operator==(const Left&) const = default;
    };
    SourceBook book;
    Places places;
    WaitingLine line;
    Instant now = t0;
    std::map<std::uint64_t, std::uint64_t> placed;  // connection -> place
    std::vector<Left> left;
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
    EXPECT_TRUE(l.left.empty());
}

TEST(WaitingLine, WaitingIsFreeAndOnlyLeavingUnservedIsCharged) {
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    // Refused for want of a place, they wait, and their sources spent nothing for it.
    EXPECT_EQ(l.arrive(3, "c"), Arrival::waits);
    EXPECT_EQ(l.arrive(4, "d"), Arrival::waits);
    EXPECT_EQ(l.book.spent("c", l.now), 0);
    // A newer connection of "c" replaces its older one, which leaves charged; it goes behind "d".
    EXPECT_EQ(l.arrive(5, "c"), Arrival::waits);
    EXPECT_EQ(l.left, (std::vector<Line::Left>{{3, true}}));
    EXPECT_EQ(l.book.spent("c", l.now), 1);
    // The line is full: the newcomer is turned away, charged, as one knocking at it flat out would be.
    EXPECT_EQ(l.arrive(6, "e"), Arrival::waits);
    EXPECT_EQ(l.arrive(7, "f"), Arrival::closed);
    EXPECT_EQ(l.book.spent("f", l.now), 1);
    // Their wait over, those still waiting leave charged.
    l.now = t0 + 1s;
    l.arrive(8, "g");  // "a" and "b" are within their grace: refused, and the line is full
    l.now = t0 + 9s;
    l.places.advance(0, Stage::Proven, l.now);  // "a" and "b" proved themselves: no place frees
    l.places.advance(1, Stage::Proven, l.now);
    l.serve();
    EXPECT_EQ(l.left, (std::vector<Line::Left>{{3, true}, {7, true}, {8, true}, {4, true}, {5, true}, {6, true}}));
    EXPECT_EQ(l.book.spent("d", l.now), 1);
    EXPECT_EQ(l.line.size(), 0u);
}

// Newcomers knocking at a full line as fast as they can: the line is looked at again once a check
// period, not for each of them, and each is charged for its knock.
TEST(WaitingLine, AFullLineLooksAgainOnlyOnceACheckPeriod) {
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    for (std::uint64_t id = 3; id <= 5; ++id) l.arrive(id, "waiter-" + std::to_string(id));
    const int before = l.asks;
    for (std::uint64_t id = 6; id < 106; ++id) {
        l.now += 100us;  // 100 knocks in 10 ms
        EXPECT_EQ(l.arrive(id, "knocker-" + std::to_string(id)), Arrival::closed);
    }
    EXPECT_EQ(l.asks, before);
    EXPECT_EQ(l.book.spent("knocker-6", l.now), 1);
    l.now += 25ms;
    EXPECT_EQ(l.arrive(106, "late"), Arrival::closed);
    EXPECT_EQ(l.asks, before + 3 + 1) << "the three waiters, then the newcomer";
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
    for (int i = 0; i < 4; ++i) l.book.penalize("busy", l.now);
    EXPECT_EQ(l.arrive(1, "busy"), Arrival::waits);
    // One token is back: enough for a quiet newcomer, but it is the waiter's turn first.
    l.now = t0 + 100ms;
    EXPECT_EQ(l.arrive(2, "quiet"), Arrival::waits);
    EXPECT_TRUE(l.placed.empty());
    // "busy" spends more of its budget meanwhile: it is still weighed as at its arrival.
    l.book.penalize("busy", l.now);
    // Two tokens: the waiter's turn, then the newcomer's.
    l.now = t0 + 200ms;
    l.serve();
    ASSERT_TRUE(l.placed.contains(1) && l.placed.contains(2));
    EXPECT_LT(l.placed[1], l.placed[2]);
    EXPECT_TRUE(l.left.empty());
}

}  // namespace
}  // namespace zanur::admission

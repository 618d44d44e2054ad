// The line of connections waiting for a place, over the real places and budgets: who is served
// first, what waiting and leaving cost, sources that failed lately waiting behind the others,
// and the budget of all going in order of arrival.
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
struct Line final : LineOwner {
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
        auto entry = places.admit(asking.source, now, true, asking.weighing);
        if (!entry) return entry.error();
        placed[asking.id] = entry->place;
        return std::nullopt;
    }
    Standing standing(std::string_view source) override { return book.standing(source, now); }
    void leaves(std::uint64_t id, std::string_view source, Charge charge) override {
        book.settle(source, charge, now);
        left.push_back({id, charge});
    }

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
    constexpr Charge token = Charge::token;
    constexpr Charge knock = Charge::if_knocking_fast;
    Line l;
    l.arrive(1, "a");
    l.arrive(2, "b");
    // Refused for want of a place, they wait, and their sources spent nothing for it.
    EXPECT_EQ(l.arrive(3, "c"), Arrival::waits);
    EXPECT_EQ(l.arrive(4, "d"), Arrival::waits);
    EXPECT_EQ(l.book.spent("c", l.now), 0);
    // A newer connection of "c" replaces its older one, which leaves charged; it goes behind "d".
    EXPECT_EQ(l.arrive(5, "c"), Arrival::waits);
    EXPECT_EQ(l.left, (std::vector<Line::Left>{{3, token}}));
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
    EXPECT_EQ(l.left, (std::vector<Line::Left>{{3, token}, {7, knock}, {8, knock}, {4, token}, {5, token}, {6, token}}));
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
    EXPECT_EQ(l.book.spent("knocker", l.now), 9);
    EXPECT_EQ(l.book.spent("new-16", l.now), 0);
    l.now += 25ms;
    EXPECT_EQ(l.arrive(106, "late"), Arrival::closed);
    EXPECT_EQ(l.asks, before + 3 + 1) << "the three waiters, then the newcomer";
}

// Strangers that keep coming back queue behind a controller however many they are: a source whose
// place ended without a proof lately waits behind those that did not, and when the line is full a
// newcomer that did not fail lately takes the turn of the last of them.
TEST(WaitingLine, SourcesThatFailedLatelyWaitBehindTheOthers) {
    Line l;
    l.arrive(1, "a");
    l.now = t0 + 500ms;
    l.arrive(2, "b");
    for (const char* s : {"staller-1", "staller-2", "staller-3"}) l.book.failed(s, l.now);
    EXPECT_EQ(l.arrive(3, "staller-1"), Arrival::waits);
    EXPECT_EQ(l.arrive(4, "staller-2"), Arrival::waits);
    EXPECT_EQ(l.arrive(5, "controller"), Arrival::waits);
    // Full: a staller is turned away, a newcomer that did not fail takes the last staller's turn.
    EXPECT_EQ(l.arrive(6, "staller-3"), Arrival::closed);
    EXPECT_EQ(l.arrive(7, "other"), Arrival::waits);
    EXPECT_EQ(l.left, (std::vector<Line::Left>{{6, Charge::if_knocking_fast}, {4, Charge::token}}));
    // "a" passes its grace: its place is the controller's, though it came after "staller-1".
    l.now = t0 + 2s;
    l.serve();
    EXPECT_TRUE(l.placed.contains(5));
    EXPECT_FALSE(l.placed.contains(3));
    // "b" passes its grace: the other's, then the staller's once a place frees again.
    l.now = t0 + 2s + 25ms;
    l.places.advance(1, Stage::Proven, l.now);
    l.serve();
    EXPECT_FALSE(l.placed.contains(7));
    l.places.leave(1, l.now, true);
    l.serve();
    EXPECT_TRUE(l.placed.contains(7));
    EXPECT_FALSE(l.placed.contains(3));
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
    EXPECT_TRUE(l.left.empty());
}

}  // namespace
}  // namespace zanur::admission

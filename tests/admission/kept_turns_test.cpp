// The turns kept for sources whose clients left the line: which one is forgotten when all are
// kept, and which one a source takes back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "admission/book_fixture.hpp"
#include "admission/kept_turns.hpp"

namespace zanur::admission {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Turn = KeptTurns::Turn;

// Three turns at most, each for 9 s from its first arrival. Each case keeps turns in order, one
// per source, and says which sources still have theirs.
TEST(KeptTurns, WhenAllAreKeptTheTurnWhoseConnectionsWaitedLeastIsForgotten) {
    struct Keep {
        const char* source;
        std::chrono::milliseconds first;   // its first arrival, from t0
        std::chrono::milliseconds waited;  // its connections' longest wait
    };
    struct Case {
        const char* what;
        std::vector<Keep> kept;  // at t0 + 9 s - 1 ms at the latest, so that none is over
        std::vector<const char*> still_kept;
    };
    const std::vector<Case> cases = {
        {"a flood's turn pushes out a flood's, never the person's whose connection waited seconds",
         {{"person", 0ms, 5000ms}, {"flood-1", 5000ms, 25ms}, {"flood-2", 5010ms, 25ms}, {"flood-3", 5020ms, 30ms}},
         {"person", "flood-2", "flood-3"}},
        {"a newcomer that waited no longer than any kept is the one forgotten",
         {{"person", 0ms, 5000ms}, {"flood-1", 5000ms, 25ms}, {"flood-2", 5010ms, 25ms}, {"flood-3", 5020ms, 25ms}},
         {"person", "flood-1", "flood-2"}},
        {"the oldest turn is not forgotten for being old",
         {{"old", 0ms, 3000ms}, {"newer", 4000ms, 100ms}, {"newest", 6000ms, 2000ms}, {"last", 7000ms, 1000ms}},
         {"old", "newest", "last"}},
        {"a turn too old to be taken back is not kept and makes no room",
         {{"a", 1000ms, 25ms}, {"b", 1000ms, 25ms}, {"c", 1000ms, 25ms}, {"stale", -9000ms, 5000ms}},
         {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptTurns turns(9s, 3);
        Instant now = t0;
        for (const Keep& k : c.kept) {
            now = std::max(now, t0 + k.first + k.waited);
            turns.keep(k.source, Turn{t0 + k.first, 0, k.waited}, now);
        }
        ASSERT_LT(now, t0 + 9s);
        std::vector<std::string> still;
        for (const Keep& k : c.kept)
            if (turns.kept_for(k.source)) still.emplace_back(k.source);
        EXPECT_EQ(still, std::vector<std::string>(c.still_kept.begin(), c.still_kept.end()));
        EXPECT_EQ(turns.size(), c.still_kept.size());
    }
}

// A source takes its oldest turn first, each once; a turn whose time is over is not taken.
TEST(KeptTurns, ASourceTakesItsOldestTurnBackWhileItLasts) {
    KeptTurns turns(9s, 8);
    turns.keep("nat", Turn{t0 + 2s, 3, 40ms}, t0 + 3s);
    turns.keep("nat", Turn{t0 + 1s, 1, 2s}, t0 + 3s);
    turns.keep("late", Turn{t0, 0, 1s}, t0 + 3s);
    EXPECT_EQ(turns.take("nat", t0 + 4s), (Turn{t0 + 1s, 1, 2s}));
    EXPECT_EQ(turns.take("nat", t0 + 4s), (Turn{t0 + 2s, 3, 40ms}));
    EXPECT_EQ(turns.take("nat", t0 + 4s), std::nullopt);
    EXPECT_EQ(turns.take("late", t0 + 9s), std::nullopt) << "its 9 s from its first arrival are over";
    EXPECT_EQ(turns.size(), 0u);
}

}  // namespace
}  // namespace zanur::admission

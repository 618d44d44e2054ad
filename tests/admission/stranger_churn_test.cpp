// The end of a churn of strangers: memory goes back once enough places ended and none has for a
// while, with none waiting in the line; once for each churn, never on every end.
#include <gtest/gtest.h>

#include "admission/stranger_churn.hpp"

namespace zanur::admission {
namespace {

using namespace std::chrono_literals;

TEST(StrangerChurn, GivesMemoryBackOnceAfterAQuietSpell) {
    struct Case {
        const char* what;
        std::size_t left;
        std::chrono::milliseconds since_last;
        bool line_empty;
        bool over;
    };
    const Case cases[] = {
        {"a few places", release_after_strangers - 1, 10s, true, false},
        {"a churn still going on", release_after_strangers, release_quiet - 100ms, true, false},
        {"a churn that stopped", release_after_strangers, release_quiet, true, true},
        {"connections still waiting in the line", release_after_strangers, 10s, false, false},
    };
    for (const auto& c : cases) {
        StrangerChurn churn;
        const Instant start{};
        for (std::size_t i = 0; i < c.left; ++i) churn.left(start + std::chrono::milliseconds(i));
        const Instant last = start + std::chrono::milliseconds(c.left - 1);
        EXPECT_EQ(churn.over(c.line_empty, last + c.since_last), c.over) << c.what;
    }
}

TEST(StrangerChurn, EachChurnGivesMemoryBackOnce) {
    StrangerChurn churn;
    Instant now{};
    for (std::size_t i = 0; i < release_after_strangers; ++i) churn.left(now);
    now += release_quiet;
    EXPECT_TRUE(churn.over(true, now));
    // The ticks that follow find nothing new to give back.
    for (int tick = 1; tick <= 5; ++tick) EXPECT_FALSE(churn.over(true, now + tick * 1s)) << tick;
    // A few strangers more are not a churn; enough of them are.
    now += 10s;
    for (std::size_t i = 0; i + 1 < release_after_strangers; ++i) churn.left(now);
    EXPECT_FALSE(churn.over(true, now + release_quiet));
    churn.left(now);
    EXPECT_TRUE(churn.over(true, now + release_quiet));
}

// An owner that sleeps until it is woken (the QUIC endpoint's thread) asks when to look again: at
// the end of the quiet spell once enough ended, later with each later end; never for a few, nor
// once the memory went back.
TEST(StrangerChurn, SaysWhenItsQuietSpellEnds) {
    StrangerChurn churn;
    const Instant start{};
    for (std::size_t i = 0; i + 1 < release_after_strangers; ++i) churn.left(start);
    EXPECT_EQ(churn.due(), std::nullopt);
    churn.left(start);
    EXPECT_EQ(churn.due(), start + release_quiet);
    churn.left(start + 1s);
    ASSERT_EQ(churn.due(), start + 1s + release_quiet);
    EXPECT_FALSE(churn.over(true, *churn.due() - 1ms));
    EXPECT_TRUE(churn.over(true, *churn.due()));
    EXPECT_EQ(churn.due(), std::nullopt);
}

}  // namespace
}  // namespace zanur::admission

#include "ratectl/micros.hpp"
#include "ratectl/send_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

using namespace zanur::ratectl;

namespace {
using zanur::ratectl::kMs;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
}  // namespace

TEST(HysteresisSwitch, SwitchesOnThresholdsButNotInsideTheMinimumInterval) {
    HysteresisSwitch sw(100, 50, 1000, 500);
    EXPECT_FALSE(sw.feed(0, true, 100, true));   // equal to the enter threshold: not above
    EXPECT_FALSE(sw.feed(0, true, 500, false));  // not allowed to enter
    EXPECT_TRUE(sw.feed(0, true, 101, true));
    EXPECT_TRUE(sw.on());
    EXPECT_FALSE(sw.feed(999, true, -1'000'000, true));  // far below leave, but too soon
    EXPECT_TRUE(sw.on());
    EXPECT_FALSE(sw.feed(1000, true, 51, true));
    EXPECT_TRUE(sw.feed(1000, true, 50, true));  // leave threshold is inclusive
    EXPECT_FALSE(sw.on());
    EXPECT_FALSE(sw.feed(1999, true, 1'000'000, true));
    EXPECT_TRUE(sw.feed(2000, true, 1'000'000, true));
}

TEST(HysteresisSwitch, QuietSwitchTurnsOffAfterHoldAndInterval) {
    HysteresisSwitch sw(100, 50, 1000, 500);
    ASSERT_TRUE(sw.feed(0, true, 200, true));
    EXPECT_FALSE(sw.feed(100, false, 0, true));  // quiet from here
    EXPECT_FALSE(sw.feed(600, false, 0, true));  // quiet long enough, but only 600 after the switch
    EXPECT_TRUE(sw.feed(1000, false, 0, true));
    EXPECT_FALSE(sw.on());
    // A sample restarts the quiet time.
    ASSERT_TRUE(sw.feed(2000, true, 200, true));
    EXPECT_FALSE(sw.feed(3000, false, 0, true));
    EXPECT_FALSE(sw.feed(3400, true, 80, true));
    EXPECT_FALSE(sw.feed(3500, false, 0, true));
    EXPECT_FALSE(sw.feed(3999, false, 0, true));
    EXPECT_TRUE(sw.feed(4000, false, 0, true));
    // While off, missing samples do nothing.
    EXPECT_FALSE(sw.feed(9000, false, 0, true));
    EXPECT_FALSE(sw.on());
}

TEST(FlushLimiter, FlushesAStuckQueueOrAnOversizedOne) {
    FlushLimiter f(500 * kMs, 1000 * kMs, 4000 * kMs, 1'000'000, 2000 * kMs);
    const std::int64_t now = 10'000 * kMs;
    const std::int64_t old = now - 600 * kMs;
    EXPECT_TRUE(f.should_flush(now, true, old, 10'000, true, 700 * kMs, false));
    EXPECT_FALSE(f.should_flush(now, true, old, 10'000, true, 500 * kMs, false));          // drains in time
    EXPECT_FALSE(f.should_flush(now, true, now - 500 * kMs, 10'000, true, 700 * kMs, false)); // not old enough
    EXPECT_FALSE(f.should_flush(now, true, old, 10'000, false, 700 * kMs, false));         // drain unknown
    EXPECT_FALSE(f.should_flush(now, true, old, 10'000, true, 700 * kMs, true));           // key frame on its way
    EXPECT_FALSE(f.should_flush(now, false, old, 10'000, true, 700 * kMs, false));
    // Too many bytes: flush even while a key frame is pending...
    EXPECT_TRUE(f.should_flush(now, true, now, 1'000'001, false, 0, true));
    // ...unless a flush happened less than one back-off ago.
    f.note_flush(now - 999 * kMs, false);
    EXPECT_FALSE(f.should_flush(now, true, now, 1'000'001, false, 0, true));
    EXPECT_TRUE(f.should_flush(now + kMs, true, now, 1'000'001, false, 0, true));
}

TEST(FlushLimiter, BackOffDoublesForCloseFlushesAndResets) {
    FlushLimiter f(500 * kMs, 1000 * kMs, 4000 * kMs, 1'000'000, 2000 * kMs);
    const struct {
        std::int64_t at;
        std::int64_t backoff;
    } steps[] = {{0, 1000 * kMs},          {1500 * kMs, 2000 * kMs}, {3000 * kMs, 4000 * kMs},
                 {4000 * kMs, 4000 * kMs}, {12'000 * kMs, 1000 * kMs}};
    for (const auto& s : steps) {
        f.note_flush(s.at, true);
        EXPECT_EQ(f.backoff(), s.backoff) << s.at;
    }
    f.note_flush(12'500 * kMs, false);  // a plain flush keeps the back-off and the window
    EXPECT_EQ(f.backoff(), 1000 * kMs);
    EXPECT_EQ(f.in_window(13'000 * kMs).end, 14'000 * kMs);
}

TEST(FlushLimiter, WindowHalvesTheRateUntilItCloses) {
    FlushLimiter f(500 * kMs, 1000 * kMs, 4000 * kMs, 1'000'000, 2000 * kMs);
    EXPECT_FALSE(f.in_window(0).inside);
    EXPECT_FALSE(f.in_window(0).end.has_value());
    EXPECT_EQ(f.cap_in_window(0, 5'000'000, true, 8e6, 100'000), 5'000'000);
    f.note_flush(1000 * kMs, true);
    EXPECT_TRUE(f.in_window(2999 * kMs).inside);
    EXPECT_FALSE(f.in_window(3000 * kMs).inside);
    EXPECT_EQ(f.in_window(3000 * kMs).end, 3000 * kMs);
    const struct {
        std::int64_t now;
        std::int64_t rate;
        bool active;
        double reference;
        std::int64_t expected;
    } cases[] = {
        {1500 * kMs, 5'000'000, true, 8e6, 4'000'000},  // half the delivery rate
        {1500 * kMs, 3'000'000, true, 8e6, 3'000'000},  // already below
        {1500 * kMs, 5'000'000, true, 1e5, 100'000},    // never below the floor
        {1500 * kMs, 5'000'000, true, 3.0, 100'000},
        {1500 * kMs, 5'000'000, false, 8e6, 5'000'000},
        {1500 * kMs, 5'000'000, true, 7'000'001.0, 3'500'001},  // 3,500,000.5 rounds away from zero
        {3000 * kMs, 5'000'000, true, 8e6, 5'000'000},  // window closed
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.cap_in_window(c.now, c.rate, c.active, c.reference, 100'000), c.expected) << c.reference;
}

TEST(FrameBurstBucket, RefillGrantsByShareOfTheScreen) {
    FrameBurstBucket b;
    EXPECT_TRUE(b.refill(0, 1000));  // the first call fills the bucket
    EXPECT_EQ(b.available(), 8u);
    for (int i = 0; i < 3; ++i) b.take();
    EXPECT_EQ(b.available(), 5u);
    EXPECT_FALSE(b.refill(4, 1000));  // 0.4 %: nothing changes
    EXPECT_EQ(b.available(), 5u);
    for (int i = 0; i < 5; ++i) b.take();
    EXPECT_EQ(b.available(), 1u);  // dry, but one frame can always go
    b.take();
    EXPECT_EQ(b.available(), 1u);
    EXPECT_TRUE(b.refill(100, 1000));  // 10 %: 4 tokens
    EXPECT_EQ(b.available(), 4u);
    EXPECT_TRUE(b.refill(5, 1000));  // 0.5 %: one token, on top of what is left
    EXPECT_EQ(b.available(), 5u);
    EXPECT_TRUE(b.refill(250, 1000));  // a quarter of the screen or more: full
    EXPECT_EQ(b.available(), 8u);
    EXPECT_TRUE(b.refill(5000, 1000));
    EXPECT_EQ(b.available(), 8u);
}

TEST(KeepRefining, Table) {
    using S = std::vector<std::optional<double>>;
    const struct {
        std::uint32_t count;
        S samples;
        std::uint32_t limit;
        bool expected;
    } cases[] = {
        {5, {30.0, 30.1, 30.2, 30.5}, 0, true},    // still gaining 0.5 over three frames
        {5, {30.0, 30.1, 30.2, 30.2}, 99, false},  // gained only 0.2
        {5, {29.0, 30.0, 30.1, 30.2, 30.25}, 0, true},
        {5, {30.0, 30.1, 30.2}, 0, true},  // too few to judge
        {20, {30.0}, 99, false},           // enough encodes
        {19, {30.0}, 0, true},
        {5, {46.0}, 99, false},  // good enough
        {5, {30.0, std::nullopt}, 4, false},
        {3, {30.0, std::nullopt}, 4, true},
        {3, {}, 4, true},
        {4, {}, 4, false},
    };
    for (const auto& c : cases) EXPECT_EQ(keep_refining(c.count, c.samples, c.limit), c.expected) << c.count;
}

TEST(RatePair, TableWithFloorAndSaturation) {
    const struct {
        std::int64_t rate, floor;
        std::uint32_t n;
        std::int64_t first, second;
    } cases[] = {
        {1'400'000, 100'000, 1, 800'000, 400'000},
        {1'000'000, 500'000, 1, 571'428, 500'000},
        {1'000'000, 0, 2, 1'142'857, 571'428},
        {-1'000'000, 0, 1, 0, 0},
        {kMax, 0, 4'000'000'000u, kMax, kMax},
        {5'000'000, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto [a, b] = rate_pair(c.rate, c.floor, c.n);
        EXPECT_EQ(a, c.first) << c.rate;
        EXPECT_EQ(b, c.second) << c.rate;
    }
}

TEST(CombinedLimit, Table) {
    using V = std::vector<std::int64_t>;
    const struct {
        V values;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {{}, std::nullopt},    {{-1, 0}, 0},         {{300, 100, 0}, 200}, {{500}, 500},
        {{-5, -3}, -3},        {{100, 150}, 150},    {{kMax, kMax / 2 + 1}, kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(combined_limit(c.values), c.expected);
}

TEST(Percentile95, IndexRoundsHalfAwayAndSortsInPlace) {
    std::vector<double> none;
    EXPECT_FALSE(percentile_95(none).has_value());
    std::vector<double> eight = {8, 1, 7, 2, 6, 3, 5, 4};
    EXPECT_EQ(percentile_95(eight), 8.0);  // index 6.65 → 7
    EXPECT_TRUE(std::is_sorted(eight.begin(), eight.end()));
    std::vector<double> twentyone(21);
    std::iota(twentyone.begin(), twentyone.end(), 0.0);
    std::shuffle(twentyone.begin(), twentyone.end(), std::mt19937(7));
    EXPECT_EQ(percentile_95(twentyone), 19.0);
    std::vector<double> one = {3.5};
    EXPECT_EQ(percentile_95(one), 3.5);
    // A not-a-number sorts last instead of breaking the sort.
    std::vector<double> odd = {std::nan(""), 11, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(percentile_95(odd), 11.0);  // index 10.45 → 10
    EXPECT_TRUE(std::isnan(odd.back()));
}

TEST(HoldsGreater, Table) {
    const std::map<std::string, std::uint64_t, std::less<>> m = {{"h264-420", 5}, {"hevc-444", 0}};
    EXPECT_TRUE(holds_greater(m, "h264-420", 4));
    EXPECT_FALSE(holds_greater(m, "h264-420", 5));
    EXPECT_FALSE(holds_greater(m, "hevc-444", 0));
    EXPECT_FALSE(holds_greater(m, "vp9-420", 0));
}

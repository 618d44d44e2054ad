#include <gtest/gtest.h>

#include <limits>

#include "ratectl/video_budget.hpp"

namespace zanur::ratectl {
namespace {

TEST(TokenBucket, FirstFillThenRefillsInProportionToTheChange) {
    TokenBucket b;
    EXPECT_EQ(tokens_available(b), 1u);
    EXPECT_TRUE(refill_tokens(b, 0, 1000));
    EXPECT_EQ(tokens_available(b), 8u);
    b.used = 8;
    EXPECT_EQ(tokens_available(b), 1u);  // never 0
    EXPECT_FALSE(refill_tokens(b, 4, 1000));  // below 0.5 %
    EXPECT_EQ(b.used, 8u);
    EXPECT_TRUE(refill_tokens(b, 5, 1000));  // 0.5 %: one token (rounded up)
    EXPECT_EQ(b.tokens, 1u);
    EXPECT_EQ(b.used, 0u);
    b.used = 0;
    EXPECT_TRUE(refill_tokens(b, 125, 1000));  // an eighth of the screen: 4 more, 5 in all
    EXPECT_EQ(b.tokens, 5u);
    EXPECT_TRUE(refill_tokens(b, 1000, 1000));  // never above 8
    EXPECT_EQ(b.tokens, 8u);
}

TEST(MayRaise, Table) {
    using S = QualitySample;
    struct Case {
        std::uint32_t count;
        std::vector<S> samples;
        std::uint32_t limit;
        bool raise;
    };
    const Case cases[] = {
        {0, {}, 3, true},                               // no estimate: by the limit
        {3, {{false, 0}}, 3, false},
        {2, {{true, 40}, {false, 0}}, 3, true},         // one missing value is enough
        {19, {{true, 40}}, 0, true},
        {20, {{true, 40}}, 100, false},                 // at most 20 passes
        {0, {{true, 46}}, 8, false},                    // good enough
        {3, {{true, 40}, {true, 40.1}, {true, 40.2}}, 0, true},
        {4, {{true, 40}, {true, 40.1}, {true, 40.2}, {true, 40.24}}, 0, false},  // gained < 0.25 over 4 samples
        {4, {{true, 40}, {true, 40.1}, {true, 40.2}, {true, 40.3}}, 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(may_raise(c.count, c.samples, c.limit), c.raise) << c.count << " " << c.samples.size();
}

TEST(VbvPair, ScaledByFrameRateAndFloored) {
    EXPECT_EQ(vbv_pair(1'400'000, 0, 10), (std::pair<std::int64_t, std::int64_t>{8'000'000, 4'000'000}));
    EXPECT_EQ(vbv_pair(1'400'000, 5'000'000, 10), (std::pair<std::int64_t, std::int64_t>{8'000'000, 5'000'000}));
    EXPECT_EQ(vbv_pair(std::numeric_limits<std::int64_t>::max(), 0, 240).first, std::numeric_limits<std::int64_t>::max());
}

TEST(BoundedMax, Table) {
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(bounded_max_i64(V{}), std::nullopt);
    EXPECT_EQ(bounded_max_i64(V{8'000'000, 1'000'000}), 2'000'000);
    EXPECT_EQ(bounded_max_i64(V{3, 5}), 5);
    EXPECT_EQ(bounded_max_i64(V{0, -4}), 0);  // nothing positive: the largest
    EXPECT_EQ(bounded_max_i64(V{0, 7, 100}), 14);
    EXPECT_EQ(bounded_max_i64(V{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 1}),
              std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zanur::ratectl

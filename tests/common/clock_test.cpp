#include "common/clock.hpp"
#include "common/saturating.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace zanur {
namespace {

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

// Hands out 32-bit little-endian values from a script and counts the draws.
class ScriptedRandom final : public RandomSource {
public:
    explicit ScriptedRandom(std::deque<std::uint32_t> values) : values_(std::move(values)) {}
    bool fill(std::span<std::uint8_t> out) override {
        ++draws;
        if (values_.empty() || out.size() != 4) return false;
        const std::uint32_t v = values_.front();
        values_.pop_front();
        for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
        return true;
    }
    int draws = 0;

private:
    std::deque<std::uint32_t> values_;
};

TEST(RandomBelow, ZeroAndOneNeedNoLuck) {
    ScriptedRandom none({});
    EXPECT_EQ(none.below(0), 0u);
    EXPECT_EQ(none.draws, 0);
    ScriptedRandom one({123456789});
    EXPECT_EQ(one.below(1), 0u);
}

TEST(RandomBelow, RejectsTheBiasedTailAndDrawsAgain) {
    // For n = 10, limit = 4294967290: 4294967295 and 4294967290 are rejected.
    ScriptedRandom r({0xFFFFFFFFu, 4294967290u, 4294967289u});
    EXPECT_EQ(r.below(10), 9u);
    EXPECT_EQ(r.draws, 3);
    // A draw of all ones is rejected even when n divides 2^32 evenly.
    ScriptedRandom pow2({0xFFFFFFFFu, 7});
    EXPECT_EQ(pow2.below(4), 3u);
    EXPECT_EQ(pow2.draws, 2);
}

TEST(RandomBelow, FailedDrawIsReported) {
    ScriptedRandom r({0xFFFFFFFFu});
    EXPECT_EQ(r.below(10), std::nullopt);
}

TEST(RandomBelow, OsRandomStaysInRange) {
    OsRandom os;
    for (std::uint32_t n : {2u, 3u, 7u, 1000u, 0x80000001u}) {
        for (int i = 0; i < 200; ++i) {
            auto v = os.below(n);
            ASSERT_TRUE(v.has_value());
            ASSERT_LT(*v, n);
        }
    }
    std::uint8_t empty_buffer[1];
    EXPECT_TRUE(os.fill(std::span<std::uint8_t>(empty_buffer, 0)));
}

TEST(SystemTime, BeforeEpochIsZeroAndLargeValuesSaturate) {
    EXPECT_EQ(system_time_to_ms(-5, 0), 0);
    EXPECT_EQ(system_time_to_ms(0, 0), 0);
    EXPECT_EQ(system_time_to_ms(1, 999'999'999), 1999);
    EXPECT_EQ(system_time_to_ms(max64, 0), max64);
    EXPECT_GT(SystemClock().now_ms(), 1'700'000'000'000);
}

TEST(Saturating, ClampsAtBothEnds) {
    EXPECT_EQ(sat_add(max64, 1), max64);
    EXPECT_EQ(sat_add(min64, -1), min64);
    EXPECT_EQ(sat_sub(min64, 1), min64);
    EXPECT_EQ(sat_sub(max64, -1), max64);
    EXPECT_EQ(sat_sub(0, min64), max64);
    EXPECT_EQ(sat_mul(max64 / 2, 3), max64);
    EXPECT_EQ(sat_mul(max64 / 2, -3), min64);
    EXPECT_EQ(sat_add(40, 2), 42);
    EXPECT_EQ(duration_ms(std::chrono::nanoseconds(2'999'999)), 2);
    EXPECT_EQ(duration_ms(std::chrono::seconds(max64 / 10)), max64);
}

}  // namespace
}  // namespace zanur

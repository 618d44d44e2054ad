#include "ratectl/micros.hpp"
#include "ratectl/rate_governor.hpp"

#include <gtest/gtest.h>

using zanur::ratectl::LadderKind;
using zanur::ratectl::LinkEstimator;
using namespace zanur::ratectl;

namespace {

using zanur::ratectl::kMs;
using zanur::ratectl::kSecond;

// An estimator with no samples: never a reason for pressure.
const LinkEstimator& calm() {
    static const LinkEstimator est;
    return est;
}

// Half a second of queueing reported by the transport and one frame outstanding beyond a
// BDP nobody measured yet: congested in tile mode, without a base for a decrease.
LinkEstimator congested() {
    LinkEstimator est;
    est.on_frame_sent(1, 100'000, 0, false);
    est.set_transport_sample(500 * kMs, 20 * kMs, 0, 0);
    return est;
}

// Two seconds of a steady `bytes`-per-10-ms flow with a 50 ms round trip, then congestion
// reported by the transport and three frames beyond the BDP: stalled and congested.
LinkEstimator stalled_and_congested(std::int64_t bytes) {
    LinkEstimator est;
    std::uint32_t id = 0;
    std::int64_t now = 0;
    for (; now < 2 * kSecond; now += 10 * kMs) {
        if (now >= 50 * kMs) est.on_frame_acked(static_cast<std::uint32_t>((now - 50 * kMs) / (10 * kMs)), now, 0);
        est.on_frame_sent(id++, bytes, now, false);
    }
    for (int i = 0; i < 3; ++i) est.on_frame_sent(id++, bytes, now, false);
    est.set_transport_sample(500 * kMs, 50 * kMs, 0, now);
    return est;
}

GovernorInput no_rate() { return GovernorInput{}; }

GovernorInput sending(double bits_per_second) {
    GovernorInput in;
    in.rate_valid = true;
    in.send_rate = bits_per_second;
    return in;
}

RateGovernor make(LadderKind kind, std::uint64_t start_rung, std::optional<std::int64_t> start = std::nullopt,
                  bool video = false) {
    RateGovernor g;
    GovernorConfig c;
    c.start_rung = start_rung;
    c.start_bitrate = start;
    c.video = video;
    g.configure(kind, c);
    return g;
}

TEST(RateGovernor, RungLoadsCapTheWidth) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> rungs = {{1080, 30}, {2160, 2}, {0, 5}};
    EXPECT_EQ(rung_loads(rungs, 1440), (std::vector<double>{30.0 * 1080 * 1080, 2.0 * 1440 * 1440, 0.0}));
}

}  // namespace

TEST(RateGovernor, QualityLevels) {
    const struct {
        std::uint64_t level;
        bool allow_16bit;
        int quality;
    } cases[] = {{0, false, 80}, {1, false, 65}, {2, false, 50}, {3, false, 40}, {4, true, 40}, {9, true, 40}};
    for (const auto& c : cases) {
        const auto q = quality_for_level(c.level);
        EXPECT_EQ(q.allow_16bit, c.allow_16bit) << c.level;
        EXPECT_EQ(q.jpeg_quality, c.quality) << c.level;
    }
}

TEST(RateGovernor, ConfigurationFollowsTheConnectionKind) {
    // Relayed: standard ladder, rung 1, started at 1 Mbit/s.
    auto relayed = make(LadderKind::Standard, 1, 1'000'000);
    EXPECT_EQ(relayed.rung(), 1u);
    EXPECT_EQ(relayed.active_rung().fps, 20u);
    EXPECT_DOUBLE_EQ(relayed.target(), 1'000'000);
    EXPECT_EQ(relayed.maximum_bitrate(), 8'000'000);
    EXPECT_EQ(relayed.last_reported(), 1'000'000);
    // Direct QUIC: rung 1 of its ladder is 8 Mbit/s, below its 12 Mbit/s maximum.
    auto quic = make(LadderKind::QuicDirect, 1);
    EXPECT_DOUBLE_EQ(quic.target(), 8'000'000);
    EXPECT_EQ(quic.maximum_bitrate(), 12'000'000);
    quic.set_video(true);
    EXPECT_EQ(quic.rungs()[0].fps, 60u);
    EXPECT_EQ(quic.rungs().size(), 10u);
    // LAN at the top.
    auto lan = make(LadderKind::Lan, 0);
    EXPECT_DOUBLE_EQ(lan.target(), 16'000'000);
    EXPECT_EQ(lan.thresholds()[0], 6'000'000);
    // A start rung beyond the table is clamped.
    EXPECT_EQ(make(LadderKind::Standard, 40).rung(), 8u);
    // An explicit start above the maximum is lowered to it.
    EXPECT_DOUBLE_EQ(make(LadderKind::Standard, 0, 20'000'000).target(), 8'000'000);
}

TEST(RateGovernor, FirstUpdateMovesNothing) {
    auto g = make(LadderKind::Standard, 0, 1'000'000, true);
    g.set_video(true);
    EXPECT_FALSE(g.update(5 * kSecond, calm(), sending(2'000'000)));
    EXPECT_DOUBLE_EQ(g.target(), 1'000'000);
    EXPECT_DOUBLE_EQ(g.overshoot_ratio(), 1.0);
    // A second later the sender overshot twice what it was given: the ratio moves halfway.
    g.update(6 * kSecond, calm(), sending(2'000'000));
    EXPECT_DOUBLE_EQ(g.overshoot_ratio(), 1.5);
    EXPECT_DOUBLE_EQ(g.target(), 1'500'000);  // no estimate: 50 % per second
}

TEST(RateGovernor, ChangedOnlyBeyondFivePercent) {
    auto g = make(LadderKind::Standard, 0, 1'000'000);
    g.update(0, calm(), no_rate());
    int first_change = 0;
    for (int i = 1; i <= 20 && first_change == 0; ++i)
        if (g.update(i * 10 * kMs, calm(), no_rate())) first_change = i;
    // 0.5 % per 10 ms step: 1.005^9 stays under 5 %, 1.005^10 passes it.
    EXPECT_EQ(first_change, 10);
    EXPECT_EQ(g.last_reported(), g.output());
    EXPECT_FALSE(g.update(110 * kMs, calm(), no_rate()));
}

TEST(RateGovernor, EstimateAboveTargetIsDroppedAndGrowthResumes) {
    auto g = make(LadderKind::Standard, 0);  // 8 Mbit/s
    // A flow at 55,000 B/s meets congestion: the target halves from the recent delivery
    // (52,250 B/s over the last 200 ms) and the estimate becomes the 440 kbit/s peak.
    const auto est = stalled_and_congested(550);
    g.update(2 * kSecond, est, no_rate());
    EXPECT_TRUE(g.pressure());
    ASSERT_TRUE(g.estimate().has_value());
    EXPECT_DOUBLE_EQ(*g.estimate(), 440'000);
    EXPECT_DOUBLE_EQ(g.target(), 209'000);
    // Calm again: up to 0.85 × estimate at once, then 30 kbit/s per second.
    const double expected[] = {374'000, 404'000, 434'000, 464'000, 494'000, 524'000,
                               // above 1.15 × the estimate: dropped, 50 % per second again
                               786'000, 1'179'000};
    std::int64_t now = 2 * kSecond;
    for (double e : expected) {
        now += kSecond;
        g.update(now, calm(), no_rate());
        EXPECT_DOUBLE_EQ(g.target(), e) << now;
    }
    EXPECT_FALSE(g.estimate().has_value());
}

TEST(RateGovernor, TilePressureRaisesLevelsBeforeLoweringTheFrameRate) {
    auto g = make(LadderKind::Standard, 0);
    g.set_levels_enabled(true);
    const auto est = congested();
    struct Seen {
        std::int64_t at;
        std::uint64_t level;
        std::uint64_t rung;
    };
    std::vector<Seen> changes;
    for (std::int64_t now = 0; now <= 4 * kSecond; now += 50 * kMs) {
        const auto level = g.level();
        const auto rung = g.rung();
        g.update(now, est, no_rate());
        if (g.level() != level || g.rung() != rung) changes.push_back({now, g.level(), g.rung()});
    }
    // One level at a time without a base, at most every 750 ms; the rung only once at level 4.
    const Seen expected[] = {{750 * kMs, 1, 0}, {1500 * kMs, 2, 0}, {2250 * kMs, 3, 0},
                             {3000 * kMs, 4, 0}, {3750 * kMs, 4, 1}};
    ASSERT_EQ(changes.size(), std::size(expected));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].at, expected[i].at) << i;
        EXPECT_EQ(changes[i].level, expected[i].level) << i;
        EXPECT_EQ(changes[i].rung, expected[i].rung) << i;
    }
}

TEST(RateGovernor, FarOverBudgetJumpsFourLevelsAndARung) {
    auto g = make(LadderKind::Standard, 0);
    g.set_levels_enabled(true);
    const auto est = stalled_and_congested(10'000);  // 1,000,000 B/s path
    g.update(2 * kSecond, est, sending(30'000'000));
    EXPECT_EQ(g.level(), 0u);
    // 750 ms on: the base is the 8 Mbit/s delivery (no acknowledgement in the last 200 ms);
    // a budget of 6.8 Mbit/s against 30 Mbit/s sent is under 0.75³ of it.
    g.update(2750 * kMs, est, sending(30'000'000));
    EXPECT_EQ(g.level(), 4u);
    EXPECT_EQ(g.rung(), 1u);  // 20 fps needs 2/3 of 0.75⁴ × 30 Mbit/s = 6.33 Mbit/s
    EXPECT_TRUE(g.quality().allow_16bit);
}

TEST(RateGovernor, MultiplicativeDecreaseFromRecentDelivery) {
    auto g = make(LadderKind::Standard, 0);
    const auto est = stalled_and_congested(10'000);
    g.update(2 * kSecond, est, no_rate());
    // 190,000 bytes in the last 200 ms = 7.6 Mbit/s; half a second of queue caps x at 0.35.
    EXPECT_DOUBLE_EQ(g.target(), 0.5 * 7'600'000);
    EXPECT_DOUBLE_EQ(*g.estimate(), 8'000'000);  // tile mode keeps the delivery peak
}

TEST(RateGovernor, HoldDoublesOnEachEarlyDowngrade) {
    auto g = make(LadderKind::Standard, 2);
    const auto est = congested();
    std::int64_t now = 0;
    std::vector<std::int64_t> holds;
    for (int cycle = 0; cycle < 7; ++cycle) {
        // Pressure until the rung drops, then calm until it climbs back.
        const auto start = g.rung();
        while (g.rung() == start) {
            g.update(now, est, no_rate());
            now += 50 * kMs;
        }
        ASSERT_EQ(g.rung(), 3u);
        holds.push_back(g.hold());
        while (g.rung() == 3) {
            g.update(now, calm(), no_rate());
            now += 50 * kMs;
        }
        ASSERT_EQ(g.rung(), 2u);
    }
    const std::vector<std::int64_t> expected = {3 * kSecond, 6 * kSecond, 12 * kSecond, 24 * kSecond, 48 * kSecond, 60 * kSecond, 60 * kSecond};
    EXPECT_EQ(holds, expected);
    // A downgrade more than 15 s after the last upgrade leaves the hold alone.
    now += 16 * kSecond;
    g.update(now, calm(), no_rate());
    while (g.rung() == 2) {
        g.update(now, est, no_rate());
        now += 50 * kMs;
    }
    EXPECT_EQ(g.hold(), 60 * kSecond);
}

TEST(RateGovernor, ReachingTheTopRestoresTheBaseHold) {
    auto g = make(LadderKind::Standard, 1);
    const auto est = congested();
    std::int64_t now = 0;
    for (int i = 0; i < 2; ++i) {
        while (g.rung() != 2) g.update(now += 50 * kMs, est, no_rate());
        while (g.rung() != 1) g.update(now += 50 * kMs, calm(), no_rate());
    }
    EXPECT_EQ(g.hold(), 6 * kSecond);
    while (g.rung() != 0) g.update(now += 50 * kMs, calm(), no_rate());
    EXPECT_EQ(g.hold(), 3 * kSecond);
}

TEST(RateGovernor, TileRecoveryClimbsAsFarAsTheCapAllows) {
    // From rung 4 (8 fps), calm for one hold, under a 10 Mbit/s session cap.
    const struct {
        double send;
        bool levels;
        std::uint64_t rung;
        std::uint64_t level;
    } cases[] = {
        {1'000'000, false, 0, 0},  // even 30 fps needs only 3.75 Mbit/s
        {2'500'000, false, 1, 0},  // 30 fps would need 9.4 Mbit/s, above 0.85 × cap
        {6'000'000, false, 4, 0},  // 12 fps would already need 9 Mbit/s: stay
        {6'000'000, true, 3, 1},   // unless coarser tiles pay for it
    };
    for (const auto& c : cases) {
        auto g = make(LadderKind::Standard, 4);
        g.set_levels_enabled(c.levels);
        g.set_session_cap(10'000'000);
        g.update(0, calm(), sending(c.send));
        g.update(3 * kSecond, calm(), sending(c.send));
        EXPECT_EQ(g.rung(), c.rung) << c.send;
        EXPECT_EQ(g.level(), c.level) << c.send;
    }
}

TEST(RateGovernor, LevelRecoveryIsOnProbation) {
    auto g = make(LadderKind::Standard, 0);
    g.set_levels_enabled(true);
    const auto est = congested();
    std::int64_t now = 0;
    while (g.level() != 2) g.update(now += 50 * kMs, est, no_rate());
    while (g.level() != 1) g.update(now += 50 * kMs, calm(), no_rate());
    EXPECT_EQ(g.hold(), 3 * kSecond);
    // Pressure right after the upgrade puts the level back at once and doubles the hold.
    g.update(now += 50 * kMs, est, no_rate());
    EXPECT_EQ(g.level(), 2u);
    EXPECT_EQ(g.hold(), 6 * kSecond);
}

TEST(RateGovernor, RungForBudget) {
    auto g = make(LadderKind::Standard, 0);  // tile rungs 30, 20, 15, 12, 8, 6, 4, 3, 2
    const struct {
        bool rate_valid;
        double budget;
        std::uint64_t rung;
    } cases[] = {
        {false, 700'000, 1}, {true, 0, 1},       {true, 700'000, 1},
        {true, 600'000, 2},  {true, 300'000, 4}, {true, 50'000, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g.rung_for_budget(c.rate_valid, 1'000'000, true, c.budget, 1920), c.rung) << c.budget;
    EXPECT_EQ(g.rung_for_budget(true, 1'000'000, false, 50'000, 1920), 1u);
}

TEST(RateGovernor, VideoRungsFollowThresholdsAfterOneSecond) {
    auto g = make(LadderKind::Standard, 0, std::nullopt, true);
    g.set_maximum_bitrate(200'000);
    // 200 kbit/s is under 0.85 × 250,000 but not under 0.85 × 210,000: rung 2, after > 999,999 µs.
    g.update(0, calm(), no_rate());
    g.update(999'999, calm(), no_rate());
    EXPECT_EQ(g.rung(), 0u);
    EXPECT_TRUE(g.update(1'000'000, calm(), no_rate()));
    EXPECT_EQ(g.rung(), 2u);
    EXPECT_EQ(g.active_rung().fps, 15u);
    // Up needs ≥ 1.15 × T[1] = 287,500 for a full second.
    g.set_maximum_bitrate(287'500);
    g.update(2 * kSecond, calm(), no_rate());
    EXPECT_DOUBLE_EQ(g.target(), 287'500);
    g.update(2 * kSecond + 999'999, calm(), no_rate());
    EXPECT_EQ(g.rung(), 2u);
    g.update(3 * kSecond, calm(), no_rate());
    EXPECT_EQ(g.rung(), 1u);
}

TEST(RateGovernor, VideoTopRungOnlyWhenAllowed) {
    auto g = make(LadderKind::QuicDirect, 0, 12'000'000, true);
    g.set_top_rung_allowed(false);
    std::int64_t now = 0;
    for (; now <= 5 * kSecond; now += 100 * kMs) {
        g.update(now, calm(), no_rate());
        if (now < kSecond) EXPECT_EQ(g.rung(), 0u) << now;
        else EXPECT_EQ(g.rung(), 1u) << now;
    }
    EXPECT_EQ(g.active_rung().fps, 30u);
    g.set_top_rung_allowed(true);
    const auto at = now + 100 * kMs;  // the first update that sees the top allowed
    while (g.rung() != 0) g.update(now += 100 * kMs, calm(), no_rate());
    EXPECT_EQ(now - at, kSecond);
    EXPECT_EQ(g.active_rung().fps, 60u);
}

namespace {

// A probe over an idle link: one 16 KiB frame sent at 10 s and answered 50 ms later, so the
// path delivered 327,680 B/s (2,621,440 bit/s); `queue` µs of queueing reported with it.
LinkEstimator probed(std::int64_t queue) {
    LinkEstimator est;
    est.on_frame_sent(1, 16'384, 10 * kSecond, true);
    est.on_frame_acked(1, 10 * kSecond + 50 * kMs, 0);
    if (queue > 0) est.set_transport_sample(queue, 50 * kMs, 0, 10 * kSecond + 50 * kMs);
    return est;
}

}  // namespace

// A congested moment left the video target low and nothing has been sent since. The answers of
// a probe judge the link: without pressure the target starts from what the path delivered, at
// once, instead of growing towards it by 30 kbit/s a second; a probe never lowers the target
// nor goes past the session's cap; under pressure the usual rules stand.
TEST(RateGovernor, AProbeOfAnIdleLinkLiftsTheTargetToWhatThePathDelivered) {
    struct Case {
        const char* what;
        double target;          // before the probe's answer
        bool probe;
        std::int64_t queue;     // µs of queueing the answer shows
        std::optional<std::int64_t> cap;
        double expected_at_least, expected_at_most;
    };
    const Case cases[] = {
        {"a probe without pressure", 400'000, true, 0, std::nullopt, 2'621'440, 2'621'440 * 1.01},
        {"the same answer of an ordinary frame", 400'000, false, 0, std::nullopt, 400'000, 600'000},
        {"a probe beyond the session's cap", 400'000, true, 0, 1'000'000, 1'000'000, 1'000'000 * 1.01},
        {"a probe slower than the target", 3'000'000, true, 0, std::nullopt, 3'000'000, 3'000'000 * 1.01},
        {"a probe whose answer shows a queue", 400'000, true, 500 * kMs, std::nullopt, 100'000, 400'000},
    };
    for (const Case& c : cases) {
        auto g = make(LadderKind::Standard, 0, std::int64_t(c.target), true);
        g.set_session_cap(c.cap);
        g.update(10 * kSecond, calm(), no_rate());
        GovernorInput in = no_rate();
        in.idle_probe = c.probe;
        g.update(10 * kSecond + 50 * kMs, probed(c.queue), in);
        EXPECT_GE(g.target(), c.expected_at_least) << c.what;
        EXPECT_LE(g.target(), c.expected_at_most) << c.what;
        EXPECT_EQ(g.pressure(), c.queue > 0) << c.what;
        if (c.probe && c.queue == 0) {
            ASSERT_TRUE(g.estimate()) << c.what;
            EXPECT_DOUBLE_EQ(*g.estimate(), c.cap ? double(*c.cap) : 2'621'440.0) << c.what;
        }
    }
}

// The estimator and the governor driven together over a simulated bottleneck: what a user
// would feel (how fast the picture adapts, how much lag builds up).
#include <gtest/gtest.h>

#include <algorithm>

#include "ratectl/micros.hpp"
#include "ratectl/link_sim.hpp"

using zanur::ratectl::LadderKind;
using zanur::test::LinkSim;
using zanur::test::SimConfig;
using zanur::test::SimSample;

namespace {

using zanur::ratectl::kMs;
using zanur::ratectl::kSecond;

// A direct connection of the standard kind (it starts at the ladder's 8 Mbit/s) in video mode.
SimConfig direct_video(std::vector<zanur::test::RateStep> steps, bool transport_samples) {
    SimConfig c;
    c.bottleneck = std::move(steps);
    c.base_rtt = 40 * kMs;
    c.transport_samples = transport_samples;
    return c;
}

// Largest value of `field` over the samples in [from, to].
template <class F>
double worst(const LinkSim& sim, std::int64_t from, std::int64_t to, F field) {
    double w = 0;
    for (const SimSample& s : sim.samples())
        if (s.time >= from && s.time <= to) w = std::max(w, static_cast<double>(field(s)));
    return w;
}

class RateControlSim : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(RateControlSim, EstimateConvergesNearTheBottleneckWithinTwoSeconds) {
    LinkSim sim(direct_video({{0, 4e6}}, GetParam()));
    sim.run_until(2 * kSecond);
    ASSERT_TRUE(sim.estimator().max_rate().has_value());
    const double estimate = *sim.estimator().max_rate() * 8;
    EXPECT_GT(estimate, 0.9 * 4e6);
    EXPECT_LT(estimate, 1.1 * 4e6);
}

TEST_P(RateControlSim, QueueingDelayStaysSmallOnceSettled) {
    LinkSim sim(direct_video({{0, 4e6}}, GetParam()));
    sim.run_until(12 * kSecond);
    // Past the start-up surge: at most a frame or so waits at the bottleneck, nothing at the host.
    EXPECT_LE(worst(sim, 6 * kSecond, 12 * kSecond, [](const SimSample& s) { return s.bottleneck_queue_delay; }), 50 * kMs);
    EXPECT_EQ(worst(sim, 6 * kSecond, 12 * kSecond, [](const SimSample& s) { return s.session_queue_bytes; }), 0);
    // And the link is used: the encoder gets at least three quarters of it.
    EXPECT_GE(sim.at(12 * kSecond).output_bps, 3'000'000);
}

TEST_P(RateControlSim, DropFromFourToOneMegabitIsFollowedWithinTwoSeconds) {
    LinkSim sim(direct_video({{0, 4e6}, {10 * kSecond, 1e6}}, GetParam()));
    sim.run_until(20 * kSecond);
    EXPECT_LT(sim.at(12 * kSecond).target_bps, 1e6);
    EXPECT_LT(worst(sim, 12 * kSecond, 20 * kSecond, [](const SimSample& s) { return s.output_bps; }), 1e6);
    // The backlog of the drop drains and the lag returns to a frame or so.
    EXPECT_LE(worst(sim, 16 * kSecond, 20 * kSecond, [](const SimSample& s) { return s.bottleneck_queue_delay; }), 50 * kMs);
    EXPECT_EQ(worst(sim, 16 * kSecond, 20 * kSecond, [](const SimSample& s) { return s.session_queue_bytes; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Transport, RateControlSim, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithTransportStatistics" : "AcknowledgementsOnly"; });

// Without transport statistics the send window keeps the bottleneck queue short, so the
// queue builds at the host instead, where no queueing delay shows it: a direct QUIC connection
// on a 10 Mbit/s path with a 12 Mbit/s maximum must still come down to what the path delivers
// (the plateau of delivery is its measure) before seconds of video pile up at the host.
TEST(RateControlSimQuic, HostQueueStaysBoundedWithoutTransportStatistics) {
    SimConfig c;
    c.bottleneck = {{0, 10e6}};
    c.base_rtt = 20 * kMs;
    c.kind = LadderKind::QuicDirect;
    c.governor.start_rung = 1;
    c.max_bitrate = 12'000'000;
    LinkSim sim(c);
    sim.run_until(10 * kSecond);
    EXPECT_LE(worst(sim, 5 * kSecond, 10 * kSecond, [](const SimSample& s) { return s.session_queue_bytes; }), 500'000);
}

namespace {

// Tiles at 30 fps cost 9.6 Mbit/s at level 0 and 3.84 Mbit/s at level 4: a 3 Mbit/s link
// carries only 20 fps at level 4, so every climb to 30 fps fails.
SimConfig tiles_over_three_megabit() {
    SimConfig c;
    c.bottleneck = {{0, 3e6}};
    c.base_rtt = 40 * kMs;
    c.video = false;
    c.levels_enabled = true;
    c.tile_frame_bytes = 40'000;
    return c;
}

}  // namespace

TEST(RateControlSimTiles, FailedClimbsDoubleTheHold) {
    LinkSim sim(tiles_over_three_megabit());
    sim.run_until(120 * kSecond);
    const auto& changes = sim.hold_changes();
    ASSERT_FALSE(changes.empty());
    std::int64_t previous = 3 * kSecond;
    for (const auto& [at, hold] : changes) {
        EXPECT_EQ(hold, std::min(2 * previous, 60 * kSecond)) << at;
        previous = hold;
    }
    // Quality is given up before frame rate, and never the other way round under pressure.
    EXPECT_EQ(sim.at(120 * kSecond).level, 4u);
    EXPECT_GT(sim.at(120 * kSecond).rung, 0u);
}

// The next tests show behaviour that a user would feel and that the fixed rules of rate control
// do not give (README, "What the host does not do"). They are kept disabled as reproductions.

// After the link comes back from 1 to 4 Mbit/s, the target stays near 1 Mbit/s for 30 s
// (no additive increase within 30 s of a decrease while sending at the estimate), then
// climbs by 1 % per second, because the estimate follows the delivery peak upward and the
// target never exceeds 1.15 × the estimate that would let it grow by 50 % per second.
TEST(RateControlSimFindings, DISABLED_RecoversWhenTheLinkComesBack) {
    LinkSim sim(direct_video({{0, 4e6}, {10 * kSecond, 1e6}, {20 * kSecond, 4e6}}, false));
    sim.run_until(40 * kSecond);
    EXPECT_GE(sim.at(40 * kSecond).output_bps, 3'000'000);
}

// One failed climb costs more than one doubling: every rung lowered within 15 s of the last
// upgrade doubles the hold again, so a single congestion episode that steps down three rungs
// takes the hold from 3 s to 24 s.
TEST(RateControlSimFindings, DISABLED_OneFailedClimbDoublesTheHoldOnce) {
    LinkSim sim(tiles_over_three_megabit());
    sim.run_until(120 * kSecond);
    const auto& changes = sim.hold_changes();
    for (std::size_t i = 1; i < changes.size(); ++i)
        EXPECT_GT(changes[i].first - changes[i - 1].first, 3 * kSecond) << "doubled again after " << (changes[i].first - changes[i - 1].first) << " µs";
}

// Half a second of acknowledgements that never come (the frames sent then are never answered):
// they must not hold the window shut until the record expiry, eight seconds on. Within a
// bounded number of round trips (1 s at least, as a transport's retransmission timer) they
// are counted lost, frames flow again and the estimate and the governor move on.
TEST(RateControlSimLostAcks, UnansweredFramesAreForgottenWithinASecondOrSo) {
    SimConfig c = direct_video({{0, 4e6}}, false);
    c.acks_lost = std::pair<std::int64_t, std::int64_t>{5 * kSecond, 5 * kSecond + 500 * kMs};
    LinkSim sim(c);
    sim.run_until(12 * kSecond);
    const auto& sent = sim.send_times();
    const auto first_after = std::find_if(sent.begin(), sent.end(), [](std::int64_t t) { return t >= 5 * kSecond + 500 * kMs; });
    ASSERT_NE(first_after, sent.end()) << "nothing was sent after the lost acknowledgements";
    std::cout << "[ figures  ] first frame after the lost acknowledgements: " << (*first_after - 5 * kSecond) / 1000
              << " ms after they began\n";
    EXPECT_LE(*first_after, 7 * kSecond);
    // From then on frames flow at the rung's rate and the acknowledgements feed the governor.
    const auto flowing = std::count_if(sent.begin(), sent.end(), [](std::int64_t t) { return t >= 8 * kSecond && t < 12 * kSecond; });
    EXPECT_GE(flowing, 4 * 8);
    EXPECT_GT(sim.samples().back().time, 11 * kSecond);
    EXPECT_GE(sim.at(12 * kSecond).output_bps, 1'000'000);
    EXPECT_LE(sim.estimator().in_flight(), 200'000);
}

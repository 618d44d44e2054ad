#include "ratectl/micros.hpp"
#include "ratectl/link_estimator.hpp"
#include "ratectl/rate_window.hpp"

#include <gtest/gtest.h>

using zanur::ratectl::GainMode;
using zanur::ratectl::LinkEstimator;
using zanur::ratectl::RateWindow;

namespace {

using zanur::ratectl::kMs;

// A steady pipeline: one 10,000-byte frame every 10 ms, each acknowledged 50 ms after it
// left, so the path delivers exactly 1,000,000 bytes per second with a 50 ms round trip.
struct SteadyFlow {
    LinkEstimator est;
    std::uint32_t next_id = 0;
    std::int64_t now = 0;

    // Runs until `end` (exclusive); acknowledgements due at a send time come first.
    void run_until(std::int64_t end) {
        for (; now < end; now += 10 * kMs) {
            if (now >= 50 * kMs) {
                const std::uint32_t acked = static_cast<std::uint32_t>((now - 50 * kMs) / (10 * kMs));
                est.on_frame_acked(acked, now, 0);
            }
            est.on_frame_sent(next_id++, 10'000, now, false);
        }
    }
};

// Sends one frame into an idle estimator and acknowledges it `rtt` later.
void lone_frame(LinkEstimator& est, std::uint32_t id, std::int64_t bytes, std::int64_t sent, std::int64_t rtt,
                bool app_limited = false) {
    est.on_frame_sent(id, bytes, sent, app_limited);
    est.on_frame_acked(id, sent + rtt, 0);
}

}  // namespace

TEST(LinkEstimator, SteadyPipelineMeasuresRateRoundTripAndWindow) {
    SteadyFlow f;
    f.run_until(2'000 * kMs);
    auto& est = f.est;
    ASSERT_TRUE(est.max_rate().has_value());
    EXPECT_DOUBLE_EQ(*est.max_rate(), 1'000'000.0);
    EXPECT_EQ(est.min_rtt(), 50 * kMs);
    EXPECT_DOUBLE_EQ(*est.bdp(), 50'000.0);
    EXPECT_TRUE(est.warm());
    EXPECT_EQ(est.in_flight(), 50'000);  // five frames between send and acknowledgement
    EXPECT_EQ(est.queue_delay(), 0);
    EXPECT_EQ(est.smoothed_queue_delay(), 0);
    EXPECT_FALSE(est.is_congested());
    // BDP × 3 + the average frame.
    EXPECT_EQ(est.window(), 160'000);
    est.set_gain_mode(GainMode::Low);
    EXPECT_EQ(est.window(), 85'000);
    est.set_gain_mode(GainMode::Adaptive);
    EXPECT_EQ(est.excess_in_flight(), 0);
    EXPECT_EQ(est.transmit_time(10'000), 10 * kMs);
    EXPECT_DOUBLE_EQ(*est.peak_rate(true), 1'250'000.0);
    EXPECT_DOUBLE_EQ(*est.peak_rate(false), 2'000'000.0);
}

TEST(LinkEstimator, WindowStaysMinimalUntilWarm) {
    SteadyFlow f;
    // Frames 0..4 are acknowledged at 50..90 ms: five acknowledgements, under one second.
    f.run_until(91 * kMs);
    EXPECT_EQ(f.est.ack_count(), 5u);
    EXPECT_FALSE(f.est.warm());
    EXPECT_EQ(f.est.window(), 65'536);
    f.run_until(101 * kMs);  // the sixth acknowledgement
    EXPECT_TRUE(f.est.warm());
    EXPECT_GT(f.est.window(), 65'536);
}

TEST(LinkEstimator, WindowNeverBelowTheMinimum) {
    LinkEstimator est;
    // Seven tiny frames on a fast path: warm, with a BDP of a few bytes.
    for (std::uint32_t i = 0; i < 7; ++i) lone_frame(est, i, 100, i * 10 * kMs, 2 * kMs);
    ASSERT_TRUE(est.warm());
    ASSERT_TRUE(est.bdp().has_value());
    EXPECT_LT(*est.bdp(), 1000.0);
    EXPECT_EQ(est.window(), 65'536);
}

TEST(LinkEstimator, UnknownAcknowledgementOnlyMovesLatestTime) {
    SteadyFlow f;
    f.run_until(500 * kMs);
    const auto before_count = f.est.ack_count();
    const auto before_flight = f.est.in_flight();
    const auto before_samples = f.est.rate_samples().size();
    EXPECT_FALSE(f.est.on_frame_acked(999'999, 700 * kMs, 0).has_value());
    EXPECT_EQ(f.est.ack_count(), before_count);
    EXPECT_EQ(f.est.in_flight(), before_flight);
    EXPECT_EQ(f.est.rate_samples().size(), before_samples);
    EXPECT_EQ(f.est.latest_time(), 700 * kMs);
}

TEST(LinkEstimator, ResentIdCountsOnce) {
    LinkEstimator est;
    est.on_frame_sent(1, 1000, 0, false);
    est.on_frame_sent(2, 500, 1 * kMs, false);
    est.on_frame_sent(1, 3000, 2 * kMs, false);
    EXPECT_EQ(est.in_flight(), 3500);
    ASSERT_EQ(est.records().size(), 2u);
    EXPECT_EQ(est.records().back().frame_id, 1u);
    EXPECT_EQ(est.on_frame_acked(1, 12 * kMs, 0), 10 * kMs);  // measured from the resend
    EXPECT_EQ(est.in_flight(), 500);
}

TEST(LinkEstimator, SendingAfterIdleStartsAFreshFlight) {
    LinkEstimator est;
    lone_frame(est, 1, 10'000, 0, 10 * kMs);
    EXPECT_EQ(est.idle_since(), 10 * kMs);
    // Five seconds later: the rate must span this flight only, not the idle gap.
    lone_frame(est, 2, 10'000, 5'000 * kMs, 10 * kMs);
    ASSERT_FALSE(est.rate_samples().empty());
    EXPECT_DOUBLE_EQ(est.rate_samples().back().rate, 1'000'000.0);
}

TEST(LinkEstimator, SlowAppLimitedSampleIsDiscardedButDelayIsTaken) {
    for (bool app_limited : {true, false}) {
        SCOPED_TRACE(app_limited);
        SteadyFlow f;
        f.run_until(1'000 * kMs);
        auto& est = f.est;
        // Let the flow drain, then send one lone frame three seconds later.
        for (std::uint32_t id = 95; id < f.next_id; ++id) est.on_frame_acked(id, f.now + 40 * kMs, 0);
        const auto samples = est.rate_samples().size();
        const auto filter = est.max_filter().size();
        const auto delays = est.delay_samples().size();
        const std::int64_t t = 4'000 * kMs;
        lone_frame(est, 5000, 10'000, t, 100 * kMs, app_limited);
        // The lone flight measures 100,000 B/s, below the 1,000,000 seen.
        if (app_limited) {
            EXPECT_EQ(est.rate_samples().size(), samples);  // no new entry and no pruning
            EXPECT_EQ(est.max_filter().size(), filter);
            EXPECT_DOUBLE_EQ(*est.max_rate(), 1'000'000.0);
        } else {
            ASSERT_EQ(est.rate_samples().size(), 1u);  // the old ones aged out
            EXPECT_DOUBLE_EQ(*est.max_rate(), 100'000.0);
        }
        EXPECT_EQ(est.delay_samples().back().time, t + 100 * kMs);
        EXPECT_GE(est.delay_samples().size(), std::min<std::size_t>(delays, 3));
    }
}

TEST(LinkEstimator, RoundTripIsMeasuredFromTheMark) {
    LinkEstimator est;
    est.on_frame_sent(7, 1000, 0, false);
    est.mark_frame(8, 5 * kMs);  // unknown id: nothing
    est.mark_frame(7, 30 * kMs);
    EXPECT_EQ(est.on_frame_acked(7, 50 * kMs, 0), 50 * kMs);
    EXPECT_EQ(est.min_rtt(), 20 * kMs);
}

TEST(LinkEstimator, QueueDelayTakesTheNewestThreeAndRecentOlderSamples) {
    // Zero-byte frames keep the transmission time out of the delay samples, so each sample is
    // the frame's own round trip. The first frame sets the minimum round trip at 20 ms.
    const struct {
        std::int64_t low_ack;  // acknowledgement time of the low, fourth-newest sample
        std::int64_t expected;
    } cases[] = {
        {2'060 * kMs, 40 * kMs},   // 240 ms before the newest: inside the 250 ms span
        {2'040 * kMs, 180 * kMs},  // 260 ms before: outside, only the newest three count
    };
    for (const auto& c : cases) {
        LinkEstimator est;
        lone_frame(est, 0, 0, 0, 20 * kMs);
        est.on_frame_sent(1, 0, c.low_ack - 60 * kMs, false);
        est.on_frame_sent(2, 0, 1'900 * kMs, false);
        est.on_frame_sent(3, 0, 1'950 * kMs, false);
        est.on_frame_sent(4, 0, 2'000 * kMs, false);
        est.on_frame_acked(1, c.low_ack, 0);     // 60 ms
        est.on_frame_acked(2, 2'100 * kMs, 0);   // 200 ms
        est.on_frame_acked(3, 2'200 * kMs, 0);   // 250 ms
        est.on_frame_acked(4, 2'300 * kMs, 0);   // 300 ms
        EXPECT_EQ(est.queue_delay(), c.expected) << c.low_ack;
    }
}

TEST(LinkEstimator, LocalDelayIsLeftOutOfTheDelaySample) {
    LinkEstimator est;
    lone_frame(est, 0, 0, 0, 20 * kMs);
    est.on_frame_sent(1, 0, 100 * kMs, false);
    est.on_frame_acked(1, 200 * kMs, 70 * kMs);
    EXPECT_EQ(est.delay_samples().back().value, 30 * kMs);
    est.on_frame_sent(2, 0, 300 * kMs, false);
    est.on_frame_acked(2, 400 * kMs, 95 * kMs);  // never below the minimum round trip
    EXPECT_EQ(est.delay_samples().back().value, 20 * kMs);
}

TEST(LinkEstimator, TransportSampleRulesWhileFresh) {
    SteadyFlow f;
    f.run_until(1'000 * kMs);
    auto& est = f.est;
    est.set_transport_sample(40 * kMs, 30 * kMs, 25'000, f.now);
    // 40 ms reported + 15,000 queued bytes beyond the newest frame at 1,000,000 B/s.
    EXPECT_EQ(est.smoothed_queue_delay(), 55 * kMs);
    EXPECT_EQ(est.queue_delay(), 55 * kMs);
    EXPECT_EQ(est.half_rtt(), 15 * kMs);
    EXPECT_TRUE(est.is_congested());
    EXPECT_TRUE(est.is_congested_smoothed());
    // More than a second later the estimator's own samples rule again.
    est.on_frame_sent(f.next_id++, 10'000, f.now + 1'000'001, false);
    EXPECT_EQ(est.smoothed_queue_delay(), 0);
    EXPECT_EQ(est.queue_delay(), 0);
    EXPECT_EQ(est.half_rtt(), 25 * kMs);
    // Negative figures are raised to zero.
    est.set_transport_sample(-5, 30 * kMs, -100, f.now + 1'000'001);
    EXPECT_EQ(est.transport_sample()->queue_delay, 0);
    EXPECT_EQ(est.transport_sample()->queued_bytes, 0);
}

TEST(LinkEstimator, AFreshTransportSampleCanOnlyAddToTheWaitFramesMeasured) {
    // Frames waited: a 100 ms round trip, then the bare 20 ms one, leave a smoothed delay of
    // 90 ms, 70 ms beyond the minimum, while the latest frame waited nothing. A snapshot of
    // the transport taken while its queue happened to be empty must not hide that wait; a
    // longer one counts in full.
    struct Case {
        std::int64_t transport_delay;
        std::int64_t smoothed;
        std::int64_t recent;
    };
    for (const Case c : {Case{5 * kMs, 70 * kMs, 5 * kMs}, Case{90 * kMs, 90 * kMs, 90 * kMs}}) {
        LinkEstimator est;
        lone_frame(est, 0, 0, 0, 100 * kMs);
        lone_frame(est, 1, 0, 200 * kMs, 20 * kMs);
        ASSERT_EQ(est.smoothed_queue_delay(), 70 * kMs);
        ASSERT_EQ(est.queue_delay(), 0);
        est.set_transport_sample(c.transport_delay, 20 * kMs, 0, 220 * kMs);
        EXPECT_EQ(est.smoothed_queue_delay(), c.smoothed) << c.transport_delay;
        EXPECT_EQ(est.queue_delay(), c.recent) << c.transport_delay;
        EXPECT_TRUE(est.is_congested_smoothed());
    }
}

TEST(LinkEstimator, DrainTimeUnderPressureUsesWhatArrivedLastSecond) {
    SteadyFlow f;
    f.run_until(2'000 * kMs);
    // The last acknowledgement came at 1,990 ms; by 2,490 ms only the 50 frames acknowledged
    // from 1,500 ms on arrived within the last second.
    const std::int64_t later = 2'490 * kMs;
    EXPECT_EQ(f.est.drain_time(500'000, later, false), 500 * kMs);
    EXPECT_EQ(f.est.drain_time(500'000, later, true), 1'000 * kMs);
    LinkEstimator empty;
    EXPECT_FALSE(empty.drain_time(1000, 0, true).has_value());
    EXPECT_FALSE(empty.drain_time(1000, 0, false).has_value());
    EXPECT_FALSE(empty.transmit_time(1000).has_value());
    EXPECT_FALSE(empty.peak_rate(false).has_value());
}

TEST(LinkEstimator, SendWindowAdmission) {
    SteadyFlow f;
    f.run_until(2'000 * kMs);
    auto& est = f.est;  // window 160,000, 50,000 in flight
    EXPECT_TRUE(est.fits_window(110'000));
    EXPECT_FALSE(est.fits_window(110'001));
    // Beyond the window: the allowance must cover draining what is in flight plus one round trip.
    EXPECT_TRUE(est.may_send(200'000, 100 * kMs));
    EXPECT_FALSE(est.may_send(200'000, 100 * kMs - 1));
    EXPECT_FALSE(est.may_send(200'000, 0));
    LinkEstimator idle;
    EXPECT_TRUE(idle.may_send(10'000'000, 0));
    EXPECT_TRUE(idle.fits_window(10'000'000));
}

TEST(LinkEstimator, ExcessInFlightCountsBytesBeyondTheBdp) {
    SteadyFlow f;
    f.run_until(2'000 * kMs);
    for (int i = 0; i < 3; ++i) f.est.on_frame_sent(f.next_id++, 10'000, f.now, false);
    EXPECT_EQ(f.est.excess_in_flight(), 30'000);
}

TEST(LinkEstimator, GrowthStallsAfterThreeRoundTripsAtLeast300Ms) {
    SteadyFlow f;
    f.run_until(1'000 * kMs);
    ASSERT_TRUE(f.est.growth_time().has_value());
    const std::int64_t g = *f.est.growth_time();
    const auto at_limit = f.est.growth_stalled(g + 300 * kMs);
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_FALSE(at_limit->stalled);
    EXPECT_TRUE(f.est.growth_stalled(g + 300 * kMs + 1)->stalled);
    EXPECT_EQ(f.est.growth_stalled(g + 400 * kMs)->since_growth, 400 * kMs);
    LinkEstimator cold;
    EXPECT_FALSE(cold.growth_stalled(0).has_value());
}

TEST(LinkEstimator, DropAndExpiryEmptyTheFlight) {
    LinkEstimator est;
    est.on_frame_sent(1, 1000, 0, false);
    est.on_frame_sent(2, 2000, 1'000 * kMs, false);
    est.on_frame_sent(3, 4000, 2'000 * kMs, false);
    EXPECT_TRUE(est.drop_frame(3));
    EXPECT_FALSE(est.drop_frame(3));
    EXPECT_EQ(est.in_flight(), 3000);
    EXPECT_EQ(est.expire_records(8'000 * kMs), 0u);  // exactly at the expiry: kept
    EXPECT_EQ(est.expire_records(8'000 * kMs + 1), 1u);
    EXPECT_EQ(est.in_flight(), 2000);
    EXPECT_FALSE(est.idle_since().has_value());
    EXPECT_EQ(est.expire_records(9'500 * kMs), 1u);
    EXPECT_EQ(est.in_flight(), 0);
    EXPECT_EQ(est.idle_since(), 9'500 * kMs);
}

// A frame that left the host and stays unanswered is counted lost after three of the longest
// recent round trips, 1 s at least; losses in a row double that, up to the record expiry. A
// frame still waiting on this side (no mark) is left to the record expiry.
TEST(LinkEstimator, UnansweredFramesAreCountedLostAfterSomeRoundTrips) {
    LinkEstimator est;
    EXPECT_EQ(est.loss_timeout(), 8'000 * kMs) << "no round trip known yet";
    lone_frame(est, 0, 1000, 0, 500 * kMs);  // the longest round trip: 1.5 s
    ASSERT_EQ(est.loss_timeout(), 1'500 * kMs);
    est.on_frame_sent(1, 1000, 1'000 * kMs, false);
    est.on_frame_sent(2, 2000, 1'000 * kMs, false);
    est.on_frame_sent(3, 4000, 1'000 * kMs, false);
    est.mark_frame(1, 1'100 * kMs);
    est.mark_frame(2, 1'200 * kMs);
    EXPECT_EQ(est.loss_deadline(), 2'600 * kMs);
    EXPECT_EQ(est.forget_lost(2'600 * kMs), 0u);  // exactly at the timeout: kept
    EXPECT_EQ(est.forget_lost(2'600 * kMs + 1), 1u);
    EXPECT_EQ(est.in_flight(), 6000);
    // A loss in a row doubles the timeout of what is left.
    EXPECT_EQ(est.loss_timeout(), 3'000 * kMs);
    EXPECT_EQ(est.loss_deadline(), 4'200 * kMs);
    EXPECT_EQ(est.forget_lost(4'200 * kMs + 1), 1u);
    EXPECT_EQ(est.loss_timeout(), 6'000 * kMs);
    // Frame 3 never left the host: it is not lost, only expired in the end.
    EXPECT_FALSE(est.loss_deadline().has_value());
    EXPECT_EQ(est.forget_lost(8'000 * kMs), 0u);
    EXPECT_EQ(est.expire_records(9'000 * kMs + 1), 1u);
    EXPECT_EQ(est.in_flight(), 0);
    // An acknowledgement ends the run of losses.
    est.on_frame_sent(4, 1000, 10'000 * kMs, false);
    est.on_frame_acked(4, 10'100 * kMs, 0);
    EXPECT_EQ(est.loss_timeout(), 1'500 * kMs);
}

// With a short round trip the floor holds, and the doubling stops at the record expiry.
TEST(LinkEstimator, TheLossTimeoutKeepsBetweenOneSecondAndTheRecordExpiry) {
    LinkEstimator est;
    lone_frame(est, 0, 1000, 0, 10 * kMs);
    EXPECT_EQ(est.loss_timeout(), 1'000 * kMs);
    std::int64_t now = 100 * kMs;
    for (std::uint32_t id = 1; id <= 6; ++id) {
        est.on_frame_sent(id, 1000, now, false);
        est.mark_frame(id, now);
        now += est.loss_timeout() + 1;
        EXPECT_EQ(est.forget_lost(now), 1u);
        EXPECT_EQ(est.idle_since(), now);
    }
    EXPECT_EQ(est.loss_timeout(), 8'000 * kMs);
}

// A queue measured by the last acknowledgements drains once nothing is in flight: after the
// span a delay sample counts (here 2 × 20 ms, so 250 ms) the estimator forgets it, and the
// congestion it showed lifts without a new acknowledgement.
TEST(LinkEstimator, AnIdleLinkLeavesCongestionOnceItsQueueHasDrained) {
    LinkEstimator est;
    lone_frame(est, 0, 0, 0, 20 * kMs);
    for (std::uint32_t id = 1; id <= 4; ++id) est.on_frame_sent(id, 0, 100 * kMs, false);
    for (std::uint32_t id = 1; id <= 3; ++id) est.on_frame_acked(id, 400 * kMs, 0);  // 300 ms: 280 ms queued
    ASSERT_TRUE(est.is_congested());
    EXPECT_FALSE(est.drained_at().has_value()) << "a frame is still in flight";
    est.on_frame_acked(4, 500 * kMs, 0);
    ASSERT_EQ(est.drained_at(), 750 * kMs);
    est.settle_drained(749 * kMs);  // too early: nothing changes
    EXPECT_TRUE(est.is_congested());
    est.settle_drained(750 * kMs);
    EXPECT_FALSE(est.is_congested());
    EXPECT_FALSE(est.is_congested_smoothed());
    EXPECT_EQ(est.queue_delay(), 0);
    EXPECT_FALSE(est.drained_at().has_value()) << "settled once per idle spell";
    // What the path delivered is kept: it is not a measure of the queue.
    EXPECT_EQ(est.min_rtt(), 20 * kMs);
    // The next flight measures afresh, and drains again once acknowledged.
    est.on_frame_sent(5, 0, 2'000 * kMs, false);
    EXPECT_FALSE(est.drained_at().has_value());
    est.on_frame_acked(5, 2'020 * kMs, 0);
    EXPECT_EQ(est.drained_at(), 2'270 * kMs);
}

TEST(RateWindow, YoungWindowCountsAtLeast100Ms) {
    RateWindow w(500 * kMs);
    EXPECT_FALSE(w.rate(0).has_value());
    w.push(1000, 0);
    EXPECT_DOUBLE_EQ(*w.rate(20 * kMs), 10'000.0);  // divided by 100 ms, not 20 ms
    w.push(1000, 300 * kMs);
    EXPECT_DOUBLE_EQ(*w.rate(400 * kMs), 5'000.0);
    EXPECT_EQ(w.sum(500 * kMs), 2000u);
    EXPECT_EQ(w.sum(500 * kMs + 1), 1000u);  // the first entry aged out
    EXPECT_FALSE(w.rate(801 * kMs).has_value());
    RateWindow short_window(50 * kMs);
    short_window.push(500, 0);
    EXPECT_DOUBLE_EQ(*short_window.rate(20 * kMs), 10'000.0);  // the window bounds the span
}

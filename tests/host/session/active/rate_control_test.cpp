// Rate control decisions: the QUIC loss history, the bitrate caps, pacing under a relay
// allowance, the refresh bitrate, the measured image rate, the link report and the
// frame-timing message, and the send records that will never be answered.
#include <gtest/gtest.h>

#include "host/session/active/active_state.hpp"
#include "host/session/active/active_support.hpp"
#include "host/session/active/frame_timing.hpp"
#include "host/session/active/link_report.hpp"
#include "host/session/active/quic_loss.hpp"
#include "host/session/active/rate_control_rules.hpp"

namespace zanur {
namespace {

using zanur::vexo::messages::QualityMode;
using host::session::active::PathKind;
using host::session::active::sample_loss;

TEST(QuicLoss, EntersAndLeavesLossModeOnTwoSecondSamples) {
    host::session::active::LossHistory t;
    sample_loss(t, 0, 0, 0);  // first reading only starts tracking
    EXPECT_TRUE(t.started);
    sample_loss(t, 1'000'000, 1'000, 100);  // under 2 s: no sample
    EXPECT_FALSE(t.loss_mode);
    sample_loss(t, 2'500'000, 1'000, 30);  // 30 of 1,000 lost: 0.03 > 0.02 and ≥ 8
    EXPECT_TRUE(t.loss_mode);
    EXPECT_EQ(t.level, 0);
    sample_loss(t, 4'000'000, 1'500, 30);  // too soon after the last sample
    EXPECT_EQ(t.calm, 0);
    sample_loss(t, 5'000'000, 1'150, 30);  // only 150 packets: no sample
    EXPECT_EQ(t.calm, 0);
    sample_loss(t, 5'000'000, 2'000, 34);  // 4 of 1,000: 0.004 ≤ 0.005 counts as calm
    EXPECT_EQ(t.calm, 1);
    sample_loss(t, 7'000'000, 3'000, 44);  // 0.01: calm count starts again
    EXPECT_EQ(t.calm, 0);
    sample_loss(t, 9'000'000, 4'000, 44);
    sample_loss(t, 11'000'000, 5'000, 44);
    EXPECT_TRUE(t.loss_mode);
    sample_loss(t, 13'000'000, 6'000, 44);  // third calm sample at level 0 (3 << 0)
    EXPECT_FALSE(t.loss_mode);
    EXPECT_EQ(t.last_exit_us, 13'000'000);
}

TEST(QuicLoss, ReentryLevelDependsOnTimeSinceTheLastExit) {
    struct Case {
        std::int64_t after_exit_us;
        std::uint8_t level;
    };
    const Case cases[] = {{600'000'000, 1}, {899'999'999, 1}, {900'000'000, 0}, {1'200'000'000, 0}};
    for (const auto& c : cases) {
        host::session::active::LossHistory t;
        sample_loss(t, 0, 0, 0);
        t.loss_mode = false;
        t.last_exit_us = 0;
        sample_loss(t, c.after_exit_us, 1'000, 50);
        EXPECT_TRUE(t.loss_mode);
        EXPECT_EQ(t.level, c.level) << c.after_exit_us;
    }
    // Few losses (under 8) never enter, whatever the ratio.
    host::session::active::LossHistory t;
    sample_loss(t, 0, 0, 0);
    sample_loss(t, 2'000'000, 200, 7);
    EXPECT_FALSE(t.loss_mode);
    // The level is capped at 4 and needs 48 calm samples at 4.
    t.level = 4;
    t.last_exit_us = 2'000'000;
    sample_loss(t, 4'000'000, 1'200, 57);
    EXPECT_EQ(t.level, 4);
    std::uint64_t sent = 1'200;
    for (int i = 1; i <= 47; ++i) sample_loss(t, 4'000'000 + i * 2'000'000, sent += 1'000, 57);
    EXPECT_TRUE(t.loss_mode);
    sample_loss(t, 4'000'000 + 48 * 2'000'000, sent += 1'000, 57);
    EXPECT_FALSE(t.loss_mode);
}

TEST(RateControl, BitrateCapByModeAndPath) {
    struct Case {
        bool video;
        QualityMode mode;
        bool relayed;
        PathKind path;
        bool slow;
        std::int64_t cap;
    };
    const Case cases[] = {
        {false, QualityMode::Speed, true, PathKind::TcpDirect, false, 1'000'000'000},
        {true, QualityMode::Speed, true, PathKind::TcpDirect, false, 1'000'000},
        {true, QualityMode::Speed, false, PathKind::Lan, false, 4'000'000},
        {true, QualityMode::Balanced, false, PathKind::QuicDirect, false, 6'000'000},
        {true, QualityMode::DataSaver, false, PathKind::Lan, false, 1'200'000},
        {true, QualityMode::Auto, false, PathKind::TcpDirect, false, 8'000'000},
        {true, QualityMode::Quality, false, PathKind::Lan, false, 16'000'000},
        {true, QualityMode::Custom, false, PathKind::QuicDirect, false, 12'000'000},
        {true, QualityMode::Auto, false, PathKind::QuicDirect, true, 8'000'000},
        {true, QualityMode::Auto, true, PathKind::QuicDirect, false, 1'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::session::active::bitrate_cap(c.video, c.mode, c.relayed, c.path, c.slow), c.cap) << int(c.mode);
}

// Where the governor of each kind of connection starts: a direct QUIC connection at 8 Mbit/s
// like direct TCP, not at its ladder's top.
TEST(RateControl, GovernorStartByConnection) {
    struct Case {
        bool relayed, lan, quic;
        ratectl::LadderKind kind;
        std::uint64_t rung;
        double target;
    };
    const Case cases[] = {
        {false, false, false, ratectl::LadderKind::Standard, 0, 8'000'000},
        {false, false, true, ratectl::LadderKind::QuicDirect, 1, 8'000'000},
        {false, true, true, ratectl::LadderKind::Lan, 0, 16'000'000},
        {false, true, false, ratectl::LadderKind::Lan, 0, 16'000'000},
        {true, false, false, ratectl::LadderKind::Standard, 1, 1'000'000},
        {true, true, true, ratectl::LadderKind::Standard, 1, 1'000'000},
    };
    for (const auto& c : cases) {
        const auto start = host::session::active::governor_start(c.relayed, c.lan, c.quic);
        ratectl::RateGovernor g;
        g.configure(start.kind, start.config);
        EXPECT_EQ(start.kind, c.kind) << c.relayed << c.lan << c.quic;
        EXPECT_EQ(g.rung(), c.rung) << c.relayed << c.lan << c.quic;
        EXPECT_EQ(g.target(), c.target) << c.relayed << c.lan << c.quic;
        EXPECT_EQ(g.hold(), 3'000'000);
    }
}

// The edge of a slow link: a direct QUIC link at 45 ms is slow, at 30 ms without loss it is not.
TEST(RateControl, OnlyADirectQuicLinkCanBeSlow) {
    struct Case {
        PathKind path;
        bool relayed;
        std::optional<std::int64_t> min_rtt;
        bool loss;
        bool slow;
    };
    const Case cases[] = {
        {PathKind::QuicDirect, false, 45'000, false, true},
        {PathKind::QuicDirect, false, 40'000, false, true},
        {PathKind::QuicDirect, false, 30'000, false, false},
        {PathKind::QuicDirect, false, 30'000, true, true},     // losing packets
        {PathKind::QuicDirect, false, std::nullopt, false, true},  // round trip not known yet
        {PathKind::QuicDirect, true, 90'000, true, false},     // relayed: capped otherwise
        {PathKind::Lan, false, 90'000, true, false},
        {PathKind::TcpDirect, false, std::nullopt, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::session::active::slow_quic_link(c.path, c.relayed, c.min_rtt, c.loss), c.slow)
            << int(c.path) << " " << c.relayed << " " << c.min_rtt.value_or(-1) << " " << c.loss;
}

TEST(RateControl, PacingHeldUnderTheRelayAllowance) {
    EXPECT_EQ(host::session::active::pacing_for(5'000'000.0, 24'000'000), (host::session::active::Pacing{true, 3'000'000.0}));
    EXPECT_EQ(host::session::active::pacing_for(2'000'000.0, 24'000'000), (host::session::active::Pacing{true, 2'000'000.0}));
    EXPECT_EQ(host::session::active::pacing_for(5'000'000.0, std::nullopt), (host::session::active::Pacing{true, 5'000'000.0}));
    EXPECT_EQ(host::session::active::pacing_for(std::nullopt, 24'000'000), (host::session::active::Pacing{}));
}

TEST(RateControl, RefreshBitrateOnlyOnAHealthyVideoLink) {
    host::session::active::RefreshInputs ok;
    ok.video = true;
    ok.governor_video = true;
    ok.current_bitrate = 3'000'000.4;
    EXPECT_EQ(host::session::active::refresh_bitrate(ok, 2'000'000), 2'000'000);
    EXPECT_EQ(host::session::active::refresh_bitrate(ok, 9'000'000), 3'000'000);
    auto low = ok;
    low.current_bitrate = 1'499'999;
    EXPECT_EQ(host::session::active::refresh_bitrate(low, 9'000'000), 0);
    auto nan = ok;
    nan.current_bitrate = std::nan("");
    EXPECT_EQ(host::session::active::refresh_bitrate(nan, 9'000'000), 0);
    for (int spoil = 0; spoil < 6; ++spoil) {
        auto in = ok;
        if (spoil == 0) in.video = false;
        if (spoil == 1) in.backoff_hold = true;
        if (spoil == 2) in.governor_video = false;
        if (spoil == 3) in.congested = true;
        if (spoil == 4) in.video_hold = true;
        if (spoil == 5) in.change_hold = true;
        EXPECT_EQ(host::session::active::refresh_bitrate(in, 2'000'000), 0) << spoil;
    }
    auto fixed = ok;
    fixed.adaptive = false;
    fixed.congested = true;  // without adaptive rate control only the target counts
    EXPECT_EQ(host::session::active::refresh_bitrate(fixed, 1'500'000), 1'500'000);
    EXPECT_EQ(host::session::active::refresh_bitrate(fixed, 1'499'999), 0);
}

TEST(RateControl, MeasuredImageRate) {
    EXPECT_EQ(host::session::active::measured_image_rate(12, 50.0), 4'915'200.0);
    EXPECT_EQ(host::session::active::measured_image_rate(12, std::nullopt), std::nullopt);
}

TEST(LinkReport, FieldsByMode) {
    host::session::active::LinkReportInputs in;
    in.step = 3;
    in.rung = {65'536, 15};
    in.current_bitrate = 2'345'678.9;
    in.largest_sample = 250'000.0;  // bytes/s: 2,000 kbit/s
    in.queue_us = 12'345;
    in.congested = true;
    in.jpeg = 65;
    in.relay_allowance = std::uint64_t(1) << 63;  // beyond the signed range
    auto r = host::session::active::build_link_report(in);
    EXPECT_EQ(r.level, 3u);
    EXPECT_EQ(r.fps, 15u);
    EXPECT_EQ(r.width, 0u);  // no limit reads as 0
    EXPECT_EQ(r.target, 2'345u);
    EXPECT_EQ(r.delivered, 2'000u);
    EXPECT_EQ(r.queue, 12u);
    EXPECT_TRUE(r.congested);
    EXPECT_EQ(r.jpeg, 65u);
    EXPECT_EQ(r.cap, 9'223'372'036'854'775u);

    in.video = true;
    in.video_target = 4'000'000;
    in.rung = {1'280, 20};
    in.largest_sample.reset();
    in.relay_allowance.reset();
    in.queue_us = -5;
    r = host::session::active::build_link_report(in);
    EXPECT_EQ(r.width, 1'280u);
    EXPECT_EQ(r.target, 4'000u);
    EXPECT_FALSE(r.delivered);
    EXPECT_EQ(r.queue, 0u);
    EXPECT_FALSE(r.jpeg);  // no JPEG quality in video mode
    EXPECT_FALSE(r.cap);

    // The bytes: keys in their fixed order; the message layer leaves absent values out.
    auto bytes = vexo::messages::encode_link_report(r);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
              R"({"link":{"level":3,"fps":20,"width":1280,"target":4000,"queue":0,"congested":true}})");
}

TEST(FrameTiming, MessageLayout) {
    EXPECT_EQ(host::session::active::frame_timing_message(0x01020304, 0x0506070809101112),
              (std::vector<std::uint8_t>{26, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x11, 0x12}));
    EXPECT_EQ(host::session::active::frame_timing_message(0xFFFFFFFF, -1),
              (std::vector<std::uint8_t>{26, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A frame that left the host and is never answered goes from the estimator by the session's
// timers alone, with nothing else to send: within the loss timeout (1 s here, the round trip
// being short) of leaving, or, while no round trip is known, the record expiry. Until then the
// loop is woken for it.
TEST(RateControl, UnansweredFramesLeaveTheFlightOnTheTimers) {
    using namespace std::chrono_literals;
    struct Case {
        bool round_trip_known;
        std::chrono::milliseconds kept, gone;
    };
    for (const Case c : {Case{true, 900ms, 1'100ms}, Case{false, 7'900ms, 8'100ms}}) {
        test::ActiveFixture f;
        auto& s = *f.s;
        auto& est = s.rate.estimator;
        if (c.round_trip_known) {
            est.on_frame_sent(1, 1'000, 0, false);
            est.mark_frame(1, 0);
            ASSERT_TRUE(est.on_frame_acked(1, 20'000, 0));
        }
        est.on_frame_sent(2, 100'000, 100'000, false);
        est.mark_frame(2, 100'000);
        const auto left = s.start + 100ms;
        const auto wake = host::session::active::wakeup_instant(s, left);
        ASSERT_TRUE(wake);
        EXPECT_LE(*wake, left + c.gone);
        host::session::active::on_timers(s, left + c.kept);
        EXPECT_EQ(est.in_flight(), 100'000) << c.round_trip_known;
        host::session::active::on_timers(s, left + c.gone);
        EXPECT_EQ(est.in_flight(), 0) << c.round_trip_known;
        EXPECT_TRUE(est.records().empty());
    }
}

}  // namespace
}  // namespace zanur

// The session side of video: the switch into and out of video mode, the subscription to a hub
// whose encoders log their calls, key-frame requests, a failing pipeline, and the video frame
// messages that reach the controller.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/runtime.hpp"
#include "host/net/duplex_support.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/link_report.hpp"
#include "host/session/active/phase_support.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/video_session.hpp"
#include "host/video/hub.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using host::session::active::dispatch_message;
using Clock = std::chrono::steady_clock;

struct VideoFixture : test::VideoSession {
    // Takes the pipeline's outputs until one arrives (bounded).
    bool outputs() {
        for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(5ms))
            if (host::session::active::on_video_outputs(*f.s, Clock::now())) return true;
        return false;
    }
};

TEST(VideoPath, TheSwitchNeedsACommonCodecAndAHostThatWasNotRefused) {
    VideoFixture v;
    v.control(R"({"frames":"video","codecs":["vp9-420"]})");
    EXPECT_FALSE(v.video().active);
    EXPECT_FALSE(v.video().subscription);

    v.control(R"({"frames":"video","codecs":["vp9-420","h264-420"]})");
    EXPECT_TRUE(v.video().active);
    EXPECT_EQ(v.video().negotiated, std::vector<std::string>{"h264-420"});
    ASSERT_TRUE(v.video().subscription);
    EXPECT_EQ(v.video().awaiting_key, (std::set<std::uint8_t>{0}));

    v.control(R"({"frames":"z"})");
    EXPECT_FALSE(v.video().active);
    EXPECT_FALSE(v.video().subscription);
    EXPECT_TRUE(v.f.s->image.force_full);

    v.video().refused = true;
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    EXPECT_FALSE(v.video().active);
}

TEST(VideoPath, CapturedFramesGoToTheEncodersAndUnitsToTheController) {
    VideoFixture v;
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    ASSERT_TRUE(v.video().active);
    host::session::active::on_captured_frame(*v.f.s, host::video::testing::solid_frame(64, 48, 9), Clock::now());
    EXPECT_TRUE(v.f.s->image.pending_frames.empty());  // not for the image path
    ASSERT_TRUE(v.outputs());
    ASSERT_EQ(v.video().queue.size(), 1u);
    EXPECT_TRUE(v.video().awaiting_key.empty());  // the key frame came
    v.f.sent();
    host::session::active::flush_video(*v.f.s, Clock::now());
    const auto messages = v.f.sent();
    ASSERT_EQ(messages.size(), 1u);
    const Bytes& m = messages[0];
    // One piece (code 24, first and last), then the frame: id, 64 × 48, display 0, kind 3, key,
    // codec 1, and the access unit as the encoder made it.
    ASSERT_GE(m.size(), 2u + 16u);
    EXPECT_EQ(m[0], 24);
    EXPECT_EQ(m[1], 3);
    const Bytes header(m.begin() + 2, m.begin() + 18);
    EXPECT_EQ(Bytes(header.begin() + 4, header.end()), (Bytes{0, 0, 0, 64, 0, 0, 0, 48, 0, 3, 1, 1}));
    EXPECT_EQ(Bytes(m.begin() + 18, m.end()), (Bytes{0, 0, 0, 1, 0x65, 1}));
}

TEST(VideoPath, AKeyFrameRequestDropsQueuedUnitsAndHoldsBackDeltasUntilTheKeyFrame) {
    VideoFixture v;
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    host::session::active::on_captured_frame(*v.f.s, host::video::testing::solid_frame(64, 48, 1), Clock::now());
    ASSERT_TRUE(v.outputs());
    v.control(R"({"keyframe":true})");
    EXPECT_TRUE(v.video().queue.empty());
    EXPECT_EQ(v.video().awaiting_key, (std::set<std::uint8_t>{0}));
    ASSERT_TRUE(v.outputs());  // the encoder re-encodes the last picture as a key frame
    ASSERT_EQ(v.video().queue.size(), 1u);
    EXPECT_TRUE(v.video().queue.front()->keyframe);
    EXPECT_TRUE(v.video().awaiting_key.empty());
}

TEST(VideoPath, AFailingPipelineIsReportedOnceAndTheSessionKeepsImages) {
    VideoFixture v;
    v.factory->log->fail_creation = true;
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    host::session::active::on_captured_frame(*v.f.s, host::video::testing::solid_frame(64, 48, 1), Clock::now());
    ASSERT_TRUE(v.outputs());
    EXPECT_FALSE(v.video().active);
    EXPECT_TRUE(v.video().refused);
    int notices = 0;
    for (auto& e : v.f.events())
        if (auto* n = std::get_if<host::core::event::Notice>(&e)) {
            ++notices;
            EXPECT_EQ(n->kind, host::core::event::NoticeKind::Video);
            EXPECT_EQ(n->text, "création de l'encodeur h264-420 : non pris en charge : pas ici");
        }
    EXPECT_EQ(notices, 1);
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    EXPECT_FALSE(v.video().active);
}

// One governor step in video: the time the queued access units need reaches the governor (a
// second of video waiting while far more is sent than arrives is an overload), the estimator's
// window follows the governor's verdict, and the video hold is fed in the step. Image mode
// leaves the window to the estimator.
TEST(VideoPath, TheGovernorStepHearsTheQueuedVideoAndSetsTheWindowAndTheHold) {
    VideoFixture v;
    auto& s = *v.f.s;
    EXPECT_EQ(s.rate.estimator.gain_mode(), ratectl::GainMode::Adaptive);
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    ASSERT_TRUE(v.video().active);
    // The path delivered 100,000 bytes every 100 ms: 1,000,000 bytes/s.
    const std::int64_t t0 = 5'000'000;
    for (std::uint32_t id = 0; id < 8; ++id) {
        const std::int64_t sent = t0 - 1'000'000 + std::int64_t(id) * 100'000;
        s.rate.estimator.on_frame_sent(1000 + id, 100'000, sent, false);
        s.rate.estimator.on_frame_acked(1000 + id, sent + 100'000, 0);
    }
    // A second of video waits, and the encoders produced far more than arrived.
    auto unit = std::make_shared<host::video::EncodedFrame>();
    unit->data.assign(1'000'000, 0);
    v.video().queue.push_back(unit);
    v.video().sent_bytes.push(4'000'000, std::uint64_t(t0 - 200'000));

    host::session::active::governor_step(s, t0);
    EXPECT_FALSE(s.rate.governor.pressure()) << "an overload must last half a second";
    EXPECT_EQ(s.rate.estimator.gain_mode(), ratectl::GainMode::High);
    EXPECT_FALSE(host::session::active::video_hold_on(s));
    v.video().sent_bytes.push(4'000'000, std::uint64_t(t0 + 500'000));
    host::session::active::governor_step(s, t0 + 600'000);
    EXPECT_TRUE(s.rate.governor.pressure());
    EXPECT_EQ(s.rate.estimator.gain_mode(), ratectl::GainMode::Low);
    EXPECT_TRUE(host::session::active::video_hold_on(s));
    EXPECT_EQ(s.video.refresh_bitrate, 0);  // nothing left to sharpen settled tiles

    v.control(R"({"frames":"z"})");
    host::session::active::governor_step(s, t0 + 700'000);
    EXPECT_EQ(s.rate.estimator.gain_mode(), ratectl::GainMode::Adaptive);
}

// A link whose last acknowledgements showed a long queue, with nothing in flight since: the
// verdict must not stand for ever (nothing would be sent to lift it, and the overlay waits for
// it). Once the link has been idle for as long as a delay sample counts, the loop's timers
// settle it: the governor and the link report leave congestion.
TEST(VideoPath, AnIdleLinkLeavesCongestionWithoutANewAcknowledgement) {
    VideoFixture v;
    auto& s = *v.f.s;
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    const auto at = [&](std::int64_t us) { return s.start + std::chrono::microseconds(us); };
    // A bare round trip of 20 ms, then frames that waited a second (empty frames: no time
    // goes to their transmission, all of it is queueing).
    s.rate.estimator.on_frame_sent(1, 0, 1'000'000, false);
    s.rate.estimator.on_frame_acked(1, 1'020'000, 0);
    for (std::uint32_t id = 2; id <= 5; ++id) s.rate.estimator.on_frame_sent(id, 0, 1'100'000, false);
    v.video().sent_bytes.push(200'000, 1'900'000);
    for (std::uint32_t id = 2; id <= 5; ++id) {
        s.rate.estimator.on_frame_acked(id, 2'100'000, 0);
        host::session::active::governor_step(s, 2'100'000);
    }
    ASSERT_TRUE(s.rate.governor.pressure());
    ASSERT_EQ(s.rate.estimator.in_flight(), 0);
    host::session::active::send_link_report(s, at(2'100'000));

    // Nothing changes before the queue could have drained; then the timers settle it.
    const auto drained = host::session::active::drained_link_deadline(s);
    ASSERT_TRUE(drained);
    EXPECT_EQ(*drained, at(2'350'000));
    EXPECT_LE(*host::session::active::wakeup_instant(s, at(2'200'000)), *drained);
    host::session::active::on_timers(s, at(2'349'000));
    EXPECT_TRUE(s.rate.governor.pressure());
    host::session::active::on_timers(s, at(3'100'000));
    EXPECT_FALSE(s.rate.governor.pressure());
    EXPECT_FALSE(host::session::active::drained_link_deadline(s));  // settled once

    std::vector<bool> congested;
    for (const auto& m : v.f.sent()) {
        if (m.empty() || m[0] != 20) continue;
        const std::string body(m.begin() + 1, m.end());
        if (body.find("\"link\"") == std::string::npos) continue;
        congested.push_back(body.find("\"congested\":true") != std::string::npos);
    }
    EXPECT_EQ(congested, (std::vector<bool>{true, false}));
}

// The end step leaves the hub: its encoders stop for a controller that is gone even while
// something still holds the session's state.
TEST(VideoPath, TheEndStepLeavesTheHubBeforeTheSessionIsDropped) {
    VideoFixture v;
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    host::session::active::on_captured_frame(*v.f.s, host::video::testing::solid_frame(64, 48, 1), Clock::now());
    ASSERT_TRUE(v.outputs());
    ASSERT_TRUE(v.f.kit.context->services.video_hub->current_settings());  // the encode session runs

    Runtime rt;
    auto [transport, far] = test::make_duplex(rt.context().get_executor());
    std::shared_ptr<host::net::ByteTransport> t(std::move(transport));
    auto done = boost::asio::co_spawn(boost::asio::make_strand(rt.context().get_executor()),
                                      test::run_active_phase(v.f.s, t, v.f.orders.second), boost::asio::use_future);
    far.close();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), host::core::SessionEndReason::ConnectionLost);
    // The fixture still holds the session; the hub no longer serves it.
    EXPECT_FALSE(v.video().subscription);
    EXPECT_FALSE(v.f.kit.context->services.video_hub->current_settings());
}

}  // namespace
}  // namespace zanur

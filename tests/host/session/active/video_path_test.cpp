// The session side of video: the switch into and out of video mode, the subscription to a hub
// whose encoders log their calls, key-frame requests, a failing pipeline, and the video frame
// messages that reach the controller.
#include <gtest/gtest.h>

#include <thread>

#include "host/session/active/dispatch.hpp"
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
        if (auto* n = std::get_if<host::engine::event::Notice>(&e)) {
            ++notices;
            EXPECT_EQ(n->kind, host::engine::event::NoticeKind::Video);
            EXPECT_EQ(n->text, "création de l'encodeur h264-420 : non pris en charge : pas ici");
        }
    EXPECT_EQ(notices, 1);
    v.control(R"({"frames":"video","codecs":["h264-420"]})");
    EXPECT_FALSE(v.video().active);
}

}  // namespace
}  // namespace zanur

// Keeping video up with a slow link: queued upper-layer units merged into the newest unit of
// their display, and the backoff that drops what cannot drain for a key frame, with its interval
// doubling while backoffs follow each other and the encoders reconfigured when its hold ends.
// Times are given to each call, as a manual clock would.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/session/active/dispatch.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/video_backoff.hpp"
#include "host/session/active/video_session.hpp"
#include "host/video/hub.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using host::video::EncodedFrame;
using host::video::EncodedFramePtr;
using BackoffClock = std::chrono::steady_clock;

struct UnitSpec {
    std::uint8_t display = 0;
    bool droppable = true;
    bool key = false;
    std::optional<std::vector<std::uint8_t>> tiles;  // 128 × 64: two tiles, one byte
    std::uint32_t width = 128;
    std::size_t bytes = 10;
};

EncodedFramePtr make_unit(const UnitSpec& u) {
    auto f = std::make_shared<EncodedFrame>();
    f->display = u.display;
    f->droppable = u.droppable;
    f->keyframe = u.key;
    f->tiles = u.tiles;
    f->width = u.width;
    f->height = 64;
    f->data.assign(u.bytes, 0);
    return f;
}

TEST(VideoBackoff, MergingKeepsTheNewestUnitOfEachDisplayWithEveryChangedTile) {
    std::deque<EncodedFramePtr> q{make_unit({0, true, false, std::vector<std::uint8_t>{1}}),
                                  make_unit({1, true, false, std::vector<std::uint8_t>{2}}),
                                  make_unit({0, true, false, std::vector<std::uint8_t>{2}}),
                                  make_unit({0, true, false, std::vector<std::uint8_t>{0}})};
    const auto newest = q.back();
    EXPECT_EQ(host::session::active::coalesce_outputs(q), 2u);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->display, 1);
    EXPECT_EQ(q[1]->display, 0);
    EXPECT_EQ(q[1]->tiles, (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(newest->tiles, (std::vector<std::uint8_t>{0}));  // the shared unit itself is untouched
}

TEST(VideoBackoff, AMergedUnitOfAnotherSizeMarksTheWholePicture) {
    // 192 × 64 is three tiles; the kept 128 × 64 unit has two and no map of its own.
    std::deque<EncodedFramePtr> q{make_unit({0, true, false, std::vector<std::uint8_t>{1}, 192}),
                                  make_unit({0, false, false, std::nullopt})};
    EXPECT_EQ(host::session::active::coalesce_outputs(q), 1u);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->tiles, (std::vector<std::uint8_t>{3}));
}

TEST(VideoBackoff, KeyFramesAndLowerLayerUnitsAreNeverMergedAway) {
    std::deque<EncodedFramePtr> q{make_unit({0, false, true, std::nullopt}), make_unit({0, false, false, std::nullopt}),
                                  make_unit({0, true, false, std::nullopt})};
    const auto before = q;
    EXPECT_EQ(host::session::active::coalesce_outputs(q), 0u);
    EXPECT_EQ(q, before);
}

// A session in video mode, its key frame no longer awaited.
struct BackoffFixture : test::VideoSession {
    BackoffFixture() {
        control(R"({"frames":"video","codecs":["h264-420"]})");
        f.s->video.awaiting_key.clear();
    }
    void queue(const UnitSpec& u, BackoffClock::time_point at) {
        host::session::active::queue_unit(*f.s, make_unit(u), at);
    }
};

constexpr std::size_t BIG = 5u << 20;  // beyond the 4 MiB the queue may hold

TEST(VideoBackoff, AQueueThatCannotDrainIsDroppedForAKeyFrameAndTheRateHeldUntilTheHoldEnds) {
    BackoffFixture b;
    const auto t0 = BackoffClock::now() + 10s;  // well past the key-frame request of the switch
    b.queue({0, false, false, std::nullopt, 128, 100}, t0);
    b.queue({1, false, false, std::nullopt, 128, 100}, t0);
    EXPECT_EQ(b.video().queue.size(), 2u);
    b.queue({0, false, false, std::nullopt, 128, BIG}, t0);
    // Display 0's units are gone and it waits for a key frame; display 1 keeps its unit.
    ASSERT_EQ(b.video().queue.size(), 1u);
    EXPECT_EQ(b.video().queue.front()->display, 1);
    EXPECT_EQ(b.video().awaiting_key, (std::set<std::uint8_t>{0}));
    ASSERT_TRUE(b.video().reconfigure);
    EXPECT_NEAR(std::chrono::duration<double>(*b.video().reconfigure - t0).count(), 2.0, 0.01);
    EXPECT_EQ(host::session::active::video_deadline(*b.f.s, t0), b.video().reconfigure);

    // Deltas of display 0 wait for the key frame; the key frame goes in whatever its size.
    b.queue({0, false, false, std::nullopt, 128, 100}, t0 + 10ms);
    EXPECT_EQ(b.video().queue.size(), 1u);
    b.queue({0, false, true, std::nullopt, 128, BIG}, t0 + 20ms);
    EXPECT_EQ(b.video().queue.size(), 2u);
    EXPECT_TRUE(b.video().awaiting_key.empty());
    // Within the 2 s interval a full queue is not dropped again.
    b.queue({1, false, false, std::nullopt, 128, 100}, t0 + 1s);
    EXPECT_EQ(b.video().queue.size(), 3u);

    // The hold's end reconfigures the encoders once.
    host::session::active::on_video_timers(*b.f.s, *b.video().reconfigure);
    EXPECT_FALSE(b.video().reconfigure);

    // A second backoff within twice the interval doubles it.
    b.queue({1, false, false, std::nullopt, 128, BIG}, t0 + 2500ms);
    EXPECT_EQ(b.video().awaiting_key, (std::set<std::uint8_t>{1}));
    EXPECT_EQ(b.video().backoff.backoff(), 4'000'000);
    b.queue({0, false, false, std::nullopt, 128, BIG}, t0 + 5s);  // 2.5 s later: inside the 4 s
    EXPECT_FALSE(b.video().awaiting_key.contains(0));
}

// The key frame a backoff waits for is asked of the encoder, which makes it from the last
// picture without a new capture (the encoder may repeat that picture as a delta meanwhile).
TEST(VideoBackoff, ABackoffAsksTheEncoderForTheKeyFrameItWaitsFor) {
    BackoffFixture b;
    const auto start = BackoffClock::now();
    host::session::active::on_captured_frame(*b.f.s, host::video::testing::solid_frame(64, 48, 1), start);
    ASSERT_TRUE(b.outputs_until([&] { return !b.video().queue.empty(); }, start));

    const auto t0 = start + 10s;  // well past the key-frame request of the switch
    const std::size_t before = b.factory->log->encode_count();
    b.queue({0, false, false, std::nullopt, 128, BIG}, t0);
    ASSERT_EQ(b.video().awaiting_key, (std::set<std::uint8_t>{0}));
    ASSERT_TRUE(b.outputs_until([&] { return !b.video().awaiting_key.contains(0); }, t0 + 10ms));
    ASSERT_FALSE(b.video().queue.empty());
    EXPECT_TRUE(b.video().queue.front()->keyframe);
    std::lock_guard g(b.factory->log->lock);
    const auto& encodes = b.factory->log->encodes;
    EXPECT_TRUE(std::any_of(encodes.begin() + std::ptrdiff_t(before), encodes.end(),
                            [](const auto& e) { return e.keyframe; }));
}

TEST(VideoBackoff, AKeyFrameRequestCountsAsABackoffWithoutDoubling) {
    BackoffFixture b;
    const auto t0 = BackoffClock::now() + 10s;
    host::session::active::request_video_key_frame(*b.f.s, t0);
    b.video().awaiting_key.clear();
    b.queue({0, false, false, std::nullopt, 128, BIG}, t0 + 1s);
    EXPECT_EQ(b.video().queue.size(), 1u);  // within 2 s of the request: kept
    EXPECT_FALSE(b.video().reconfigure);
    EXPECT_EQ(b.video().backoff.backoff(), 2'000'000);
    b.queue({0, false, false, std::nullopt, 128, 100}, t0 + 2100ms);
    EXPECT_TRUE(b.video().queue.empty());
    // Following the request within twice the interval, the backoff counts as a repeated one.
    EXPECT_EQ(b.video().backoff.backoff(), 4'000'000);
}

TEST(VideoBackoff, TheHoldLowersTheFrameRateAskedOfTheEncodersUntilVideoEnds) {
    BackoffFixture b;
    const std::uint32_t fps = b.video().subscription->settings().frame_rate;
    ASSERT_GE(fps, 6u);
    const auto now = BackoffClock::now();
    // 300 ms of video queued on a congested link turns the hold on.
    ASSERT_TRUE(b.video().hold.feed(host::session::active::session_us(*b.f.s, now), true, 300'000, true));
    host::session::active::configure_video(*b.f.s, now);
    EXPECT_EQ(b.video().subscription->settings().frame_rate, std::max(2u, fps / 3));
    EXPECT_EQ(host::session::active::video_refresh_bitrate(*b.f.s), 0);  // no sharpening meanwhile
    host::session::active::dispatch_message(*b.f.s, test::message_of(20, R"({"frames":"z"})"), now);
    EXPECT_FALSE(b.video().hold.on());
}

}  // namespace
}  // namespace zanur

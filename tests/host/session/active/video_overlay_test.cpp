// The tile overlay over the video: which displays are due for a check, which queued refresh
// pieces a change made obsolete, and a whole round through a hub with logging encoders: settled
// tiles coded on a conversion thread, sent as refresh frames, and taken back out of the queue
// when a newer access unit repaints them.
#include <gtest/gtest.h>

#include <thread>

#include "host/session/active/active_state.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/video_overlay.hpp"
#include "host/session/active/video_session.hpp"
#include "host/video/hub.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using host::session::active::QueuedOverlayPiece;
using OverlayClock = std::chrono::steady_clock;

std::vector<std::uint8_t> all_tiles(std::uint32_t w, std::uint32_t h) {
    const std::size_t n = std::size_t((w + 63) / 64) * ((h + 63) / 64);
    std::vector<std::uint8_t> bits((n + 7) / 8, 0);
    for (std::size_t i = 0; i < n; ++i) bits[i / 8] |= std::uint8_t(1u << (i % 8));
    return bits;
}

TEST(VideoOverlay, PendingDisplaysAreThoseWhoseTilesHaveSettledInDisplayOrder) {
    ratectl::VideoPolicy policy;
    policy.note_changes(2, 128, 64, 0, all_tiles(128, 64), true);
    policy.note_changes(0, 128, 64, 200'000, all_tiles(128, 64), true);
    policy.note_changes(5, 64, 64, 0, all_tiles(64, 64), true);
    // Display 5 sent every tile since: nothing stale, never due.
    ASSERT_TRUE(policy.clear_stale(5, policy.state(5)->pass_token, std::vector<std::uint64_t>{0}));
    struct Case {
        std::int64_t now;
        std::vector<std::uint8_t> due;
    };
    for (const Case& c : {Case{100'000, {}}, Case{250'000, {2}}, Case{449'999, {2}}, Case{450'000, {0, 2}},
                          Case{10'000'000, {0, 2}}})
        EXPECT_EQ(host::session::active::pending_displays(policy, c.now), c.due) << c.now;
}

TEST(VideoOverlay, OnlyWaitingPiecesOfTheDisplayWithAnOutdatedPassAreObsolete) {
    ratectl::VideoPolicy policy;
    policy.note_changes(0, 128, 64, 0, all_tiles(128, 64), true);
    policy.note_changes(1, 128, 64, 0, all_tiles(128, 64), true);
    const std::uint64_t current = policy.state(0)->pass_token;
    auto live = std::make_shared<int>(0);
    std::weak_ptr<void> gone = std::make_shared<int>(0);
    std::vector<QueuedOverlayPiece> queued{
        {live, 0, current, 1, {0}},       // current pass
        {gone, 0, current - 1, 2, {1}},   // outdated, but already sent
        {live, 1, current - 1, 3, {0}},   // outdated, other display
        {live, 0, current - 1, 4, {1}},   // this one
    };
    auto it = host::session::active::find_other_stream(queued, 0, policy);
    ASSERT_NE(it, queued.end());
    EXPECT_EQ(it->frame_id, 4u);
    queued.erase(it);
    EXPECT_EQ(host::session::active::find_other_stream(queued, 0, policy), queued.end());
}

struct OverlayFixture : test::VideoSession {
    // The controller acknowledges every frame sent so far (nothing stays in flight).
    void acknowledge_all() {
        for (std::uint32_t id = 0; id < f.s->image.frame_id; ++id) {
            const char body[4] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
            host::session::active::dispatch_message(*f.s, test::message_of(25, std::string_view(body, 4)), OverlayClock::now());
        }
    }
    // A 128 × 64 key frame captured at `t0`, sent and acknowledged; false when it was not encoded.
    bool key_frame_sent_and_acknowledged(OverlayClock::time_point t0) {
        host::session::active::on_captured_frame(*f.s, host::video::testing::solid_frame(128, 64, 9), t0);
        if (!outputs_until([&] { return !video().queue.empty(); }, t0)) return false;
        host::session::active::flush_video(*f.s, t0);
        f.sent();
        acknowledge_all();
        return true;
    }
    std::size_t stale_tiles(std::uint8_t display) {
        const auto* st = video().overlay.policy.state(display);
        std::size_t n = 0;
        for (auto b : st->stale) n += std::size_t(std::popcount(b));
        return n;
    }
};

TEST(VideoOverlay, SettledTilesGoOutAsRefreshFramesAndANewerUnitTakesThemBack) {
    OverlayFixture v;
    v.control(R"({"frames":"video","codecs":["h264-420"],"overlay":true})");
    ASSERT_TRUE(v.video().subscription);
    ASSERT_TRUE(v.video().overlay.requested);
    ASSERT_TRUE(v.video().subscription->settings().track_tiles);

    const auto t0 = OverlayClock::now();
    host::session::active::on_captured_frame(*v.f.s, host::video::testing::solid_frame(128, 64, 9), t0);
    ASSERT_TRUE(v.outputs_until([&] { return !v.video().queue.empty(); }, t0));
    ASSERT_TRUE(v.video().overlay.policy.state(0));
    EXPECT_EQ(v.stale_tiles(0), 2u);  // the key frame painted both tiles
    host::session::active::flush_video(*v.f.s, t0);
    v.f.sent();
    v.acknowledge_all();

    // Before the tiles settle nothing starts; after, one conversion runs and its pieces go out.
    host::session::active::on_video_timers(*v.f.s, t0 + 100ms);
    EXPECT_FALSE(v.video().overlay.job_pending);
    const auto t1 = t0 + 1s;
    host::session::active::on_video_timers(*v.f.s, t1);
    ASSERT_TRUE(v.video().overlay.job_pending);
    ASSERT_TRUE(v.outputs_until([&] { return !v.video().overlay.job_pending; }, t1));
    ASSERT_TRUE(v.video().overlay.record);
    EXPECT_EQ(host::session::active::video_deadline(*v.f.s, t1), t1);  // a piece may go now
    host::session::active::flush_video(*v.f.s, t1);
    EXPECT_EQ(v.stale_tiles(0), 0u);
    ASSERT_EQ(v.f.s->outgoing.frame_pieces_queued(), 1u);
    ASSERT_EQ(v.video().overlay.queued.size(), 1u);

    // A changed picture invalidates the pass: the waiting piece leaves the queue and its tiles
    // are stale again, whatever the encoder reported.
    const auto t2 = t1 + 10ms;
    host::session::active::on_captured_frame(*v.f.s, host::video::testing::solid_frame(128, 64, 200, 0, 2), t2);
    ASSERT_TRUE(v.outputs_until([&] { return !v.video().queue.empty(); }, t2));
    EXPECT_EQ(v.f.s->outgoing.frame_pieces_queued(), 0u);
    EXPECT_TRUE(v.video().overlay.queued.empty());
    EXPECT_EQ(v.stale_tiles(0), 2u);

    // The delta carries its changed tiles, deflated, as the invalidation map.
    host::session::active::flush_video(*v.f.s, t2);
    const auto messages = v.f.sent();
    ASSERT_EQ(messages.size(), 1u);
    const auto& m = messages[0];
    ASSERT_GE(m.size(), 2u + 18u);
    EXPECT_EQ(m[2 + 13], 3);                       // video frame
    EXPECT_EQ(m[2 + 14], 2);                       // not a key frame, map present
    EXPECT_EQ(m[2 + 18], 0x78);                    // a zlib stream
}

TEST(VideoOverlay, TheRefreshFrameCarriesTheTilesOfTheDisplay) {
    OverlayFixture v;
    v.control(R"({"frames":"video","codecs":["h264-420"],"overlay":true})");
    const auto t0 = OverlayClock::now();
    ASSERT_TRUE(v.key_frame_sent_and_acknowledged(t0));
    host::session::active::on_video_timers(*v.f.s, t0 + 1s);
    ASSERT_TRUE(v.outputs_until([&] { return !v.video().overlay.job_pending; }, t0 + 1s));
    host::session::active::flush_video(*v.f.s, t0 + 1s);
    const auto messages = v.f.sent();
    ASSERT_EQ(messages.size(), 1u);
    const auto& m = messages[0];
    // A frame piece (first and last) whose frame is 128 × 64 of display 0, kind 6.
    ASSERT_GE(m.size(), 2u + 14u);
    EXPECT_EQ(m[0], 24);
    EXPECT_EQ(m[1], 3);
    EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 6, m.begin() + 16),
              (std::vector<std::uint8_t>{0, 0, 0, 128, 0, 0, 0, 64, 0, 6}));
}

// A congested moment left the governor's target below the refresh's floor, and then nothing
// was sent: no acknowledgement comes to move it. The settled tiles must not wait for ever: the
// governor steps on the idle link until the refresh may go, within a few seconds, and stops
// stepping once it may.
TEST(VideoOverlay, ARefreshHeldBackByALowTargetResumesOnAnIdleLink) {
    OverlayFixture v;
    v.control(R"({"frames":"video","codecs":["h264-420"],"overlay":true})");
    const auto t0 = OverlayClock::now();
    ASSERT_TRUE(v.key_frame_sent_and_acknowledged(t0));
    ASSERT_TRUE(v.f.s->rate.estimator.records().empty());

    ratectl::GovernorConfig low;
    low.start_bitrate = 500'000;
    v.f.s->rate.governor.configure(ratectl::LadderKind::Standard, low);
    v.f.s->rate.governor.set_video(true);
    ASSERT_EQ(host::session::active::video_refresh_bitrate(*v.f.s), 0);

    std::optional<OverlayClock::time_point> started;
    for (auto t = t0 + 500ms; t < t0 + 15s && !started; t += 50ms) {
        host::session::active::on_timers(*v.f.s, t);
        if (v.video().overlay.job_pending) started = t;
    }
    ASSERT_TRUE(started) << "the refresh never resumed; target " << v.f.s->rate.governor.target();
    std::cout << "[ figures  ] refresh resumed " << std::chrono::duration<double>(*started - t0).count()
              << " s after the target was left at 0.5 Mbit/s\n";
    EXPECT_LT(*started - t0, 8s);
    EXPECT_GE(v.f.s->rate.governor.target(), 1'500'000.0);
    // With the refresh under way the link is no longer idle for it: no more steps of its own.
    EXPECT_FALSE(host::session::active::refresh_held_by_rate(*v.f.s));
}

TEST(VideoOverlay, NoOverlayOnARelayWithoutItsImageStreamNorWhenNotAskedFor) {
    {
        OverlayFixture v;
        v.f.s->transport.relayed = 1;
        v.control(R"({"frames":"video","codecs":["h264-420"],"overlay":true})");
        ASSERT_TRUE(v.video().subscription);
        EXPECT_FALSE(v.video().subscription->settings().track_tiles);
    }
    {
        OverlayFixture v;
        v.control(R"({"frames":"video","codecs":["h264-420"]})");
        ASSERT_TRUE(v.video().subscription);
        EXPECT_FALSE(v.video().overlay.requested);
        EXPECT_FALSE(v.video().subscription->settings().track_tiles);
        host::session::active::on_video_timers(*v.f.s, OverlayClock::now() + 1s);
        EXPECT_FALSE(v.video().overlay.job_pending);
        EXPECT_EQ(host::session::active::video_deadline(*v.f.s, OverlayClock::now()), std::nullopt);
    }
}

}  // namespace
}  // namespace zanur

// The tile overlay over the video: which displays are due for a check, which queued refresh
// pieces a change made obsolete, and a whole round through a hub with logging encoders: settled
// tiles coded on a conversion thread, sent as refresh frames, and taken back out of the queue
// when a newer access unit repaints them.
#include <gtest/gtest.h>

#include <functional>
#include <random>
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
    using test::VideoSession::VideoSession;
    // The controller acknowledges every frame sent so far (nothing stays in flight).
    void acknowledge_all(OverlayClock::time_point at = OverlayClock::now()) {
        for (std::uint32_t id = 0; id < f.s->image.frame_id; ++id) {
            const char body[4] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id)};
            host::session::active::dispatch_message(*f.s, test::message_of(25, std::string_view(body, 4)), at);
        }
    }
    // A key frame of `frame` (128 × 64 by default) captured at `t0`, sent and acknowledged;
    // false when it was not encoded.
    bool key_frame_sent_and_acknowledged(OverlayClock::time_point t0,
                                         host::capture::FramePtr frame = host::video::testing::solid_frame(128, 64, 9)) {
        host::session::active::on_captured_frame(*f.s, std::move(frame), t0);
        if (!outputs_until([&] { return !video().queue.empty(); }, t0)) return false;
        host::session::active::flush_video(*f.s, t0);
        f.sent();
        // At once: the key frame's few bytes measure no delivery rate to pace the refresh by.
        acknowledge_all(t0);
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

// A 1024 × 256 picture of 16 colours scattered over every tile: each tile codes without loss
// to about 2 KB, so that the screen takes several refresh passes of a few 16 KiB pieces.
host::capture::FramePtr speckled_frame() {
    constexpr std::uint32_t w = 1024, h = 256;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    std::mt19937 colours(76);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t colour = colours() % 16;
            std::uint8_t* px = &rgba[(std::size_t(y) * w + x) * 4];
            px[0] = std::uint8_t(colour * 16);
            px[1] = std::uint8_t(255 - colour * 16);
            px[2] = std::uint8_t(colour * 5);
            px[3] = 255;
        }
    return host::video::testing::rgba_frame(std::move(rgba), w, h);
}

// The session on a manual clock, run millisecond by millisecond (its timers, the conversions'
// outputs, the flush and the write) with a controller across a link of `bits_per_second` (none:
// as fast as the host writes) and `round_trip_us`, that answers each frame once it is in.
struct AnsweringLink {
    struct Sent {
        std::uint32_t id = 0;
        std::int64_t bytes = 0;
        std::int64_t queued = 0;  // µs, when the session queued it
        bool probe = false;       // a piece of a probe pass
        std::optional<std::int64_t> answer;  // when the controller's answer comes, once it left
        bool answered = false;
    };
    OverlayFixture& v;
    ManualTime& clock;
    std::optional<double> bits_per_second;
    std::int64_t round_trip_us = 5'000;
    std::vector<Sent> sent = {};
    std::int64_t link_free = 0;  // µs, when the link has carried what left so far

    std::int64_t us(OverlayClock::time_point t) const { return host::session::active::session_us(*v.f.s, t); }

    // Runs from the clock's time while `more` holds, 3 s at most.
    void run(const std::function<bool()>& more) {
        auto& s = *v.f.s;
        for (const auto until = clock.now() + 3s; clock.now() < until && more(); clock.advance(1ms)) {
            const auto now = clock.now();
            host::session::active::on_timers(s, now);
            (void)v.outputs_until([&] { return !v.video().overlay.job_pending; }, now);
            const bool probe = v.video().overlay.record && v.video().overlay.record->probe;
            host::session::active::flush_video(s, now);
            for (const auto& r : s.rate.estimator.records())
                if (std::none_of(sent.begin(), sent.end(), [&](const Sent& x) { return x.id == r.frame_id; }))
                    sent.push_back({r.frame_id, r.bytes, us(now), probe, std::nullopt, false});
            (void)s.outgoing.fill_write_buffer(s.keys, us(now));
            (void)s.outgoing.on_written(s.outgoing.unwritten_size(), us(now));
            for (Sent& x : sent) {
                if (x.answer) {
                    if (x.answered || *x.answer > us(now)) continue;
                    x.answered = true;
                    const char body[4] = {char(x.id >> 24), char(x.id >> 16), char(x.id >> 8), char(x.id)};
                    host::session::active::dispatch_message(s, test::message_of(25, std::string_view(body, 4)), now);
                    continue;
                }
                for (const auto& r : s.rate.estimator.records()) {
                    if (r.frame_id != x.id || !r.mark_time) continue;
                    const std::int64_t carried = bits_per_second ? std::int64_t(double(r.bytes) * 8e6 / *bits_per_second) : 0;
                    link_free = std::max(link_free, *r.mark_time) + carried;
                    x.answer = link_free + round_trip_us;
                }
            }
        }
    }
    // Every piece sent so far has been answered.
    bool all_answered() const { return v.f.s->rate.estimator.records().empty(); }
};

// A congested moment during the refresh left rate control holding it back (a target below its
// floor, or the video hold), and since then nothing was sent: no answer comes to lift the
// verdict. The refresh goes out at once as a probe: one pass at a time, whose pieces leave no
// faster than the floor (1.5 Mbit/s). Over a fast link its answers lift the verdict (a target
// lifted from what was delivered, the hold let go) and ordinary passes follow; over a link
// slower than the floor the refresh goes on in probes, at the link's pace. (Before, nothing
// went until the governor's own steps had grown the target past the floor: 50 % a second here,
// 30 kbit/s a second when a decrease has left an estimate, as a congested moment does.)
TEST(VideoOverlay, ARefreshHeldBackByRateControlProbesTheIdleLinkAtItsFloor) {
    enum class Hold { LowTarget, VideoHold };
    struct Case {
        const char* what;
        Hold hold;
        std::optional<double> link_bps;
        std::int64_t round_trip_us;
        bool lifted;  // the probe's answers let the ordinary refresh run again
    };
    const Case cases[] = {
        {"a target left at 362 kbit/s, a fast link", Hold::LowTarget, std::nullopt, 5'000, true},
        {"the video hold, a fast link", Hold::VideoHold, std::nullopt, 5'000, true},
        {"a target left at 362 kbit/s, a link of 1 Mbit/s", Hold::LowTarget, 1e6, 40'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The session's own clock follows the test's (the backoff hold reads it).
        const auto clock = std::make_shared<ManualTime>();
        OverlayFixture v(clock);
        auto& s = *v.f.s;
        const auto t0 = clock->now();
        v.control(R"({"frames":"video","codecs":["h264-420"],"overlay":true})", t0);
        ASSERT_TRUE(v.key_frame_sent_and_acknowledged(t0, speckled_frame()));
        AnsweringLink link{v, *clock, c.link_bps, c.round_trip_us};

        // The refresh starts once the tiles have settled; its first pass is sent and answered.
        clock->advance(1100ms);
        link.run([&] { return link.sent.empty() || !link.all_answered(); });
        ASSERT_FALSE(link.sent.empty());
        ASSERT_TRUE(link.all_answered());
        const std::size_t first_pass = link.sent.size();

        // Then the verdict, once the policy lets a pass start; nothing runs the timers meanwhile.
        clock->advance(300ms);
        const auto held_at = clock->now();
        const std::int64_t held_us = link.us(held_at);
        if (c.hold == Hold::LowTarget) {
            ratectl::GovernorConfig low;
            low.start_bitrate = 362'000;
            s.rate.governor.configure(ratectl::LadderKind::Standard, low);
            s.rate.governor.set_video(true);
        } else {
            ASSERT_TRUE(s.video.hold.feed(held_us, true, 500'000, true));  // half a second of video queued
        }
        ASSERT_EQ(host::session::active::video_refresh_bitrate(s), 0);

        // The first check starts the probe's conversion.
        host::session::active::on_timers(s, held_at);
        ASSERT_TRUE(v.video().overlay.job_pending) << "the refresh waits for the governor; target "
                                                   << s.rate.governor.target();
        std::optional<std::int64_t> lifted;
        std::int64_t most_in_flight = 0;
        link.run([&] {
            if (!lifted && host::session::active::video_refresh_bitrate(s) > 0) lifted = link.us(clock->now());
            most_in_flight = std::max(most_in_flight, s.rate.estimator.in_flight());
            return v.stale_tiles(0) > 0 || !link.all_answered();
        });
        EXPECT_EQ(v.stale_tiles(0), 0u) << "the refresh did not finish within 3 s";
        std::vector<AnsweringLink::Sent> probe, after;
        for (std::size_t k = first_pass; k < link.sent.size(); ++k)
            (link.sent[k].probe ? probe : after).push_back(link.sent[k]);
        ASSERT_GE(probe.size(), 2u) << "a probe pass of one piece shows no pace";
        // The first piece leaves at once; each probe piece waits as long as the one before it
        // takes at 1.5 Mbit/s, and a probe pass (about 32 KiB here) is all that is in flight.
        EXPECT_EQ(probe.front().queued, held_us);
        for (std::size_t k = 1; k < probe.size(); ++k)
            EXPECT_GE(probe[k].queued - probe[k - 1].queued, probe[k - 1].bytes * 8'000'000 / 1'500'000) << k;
        EXPECT_LE(most_in_flight, 40'000);
        if (c.lifted) {
            // Lifted by the probe's answers (seen at the next millisecond), then ordinary passes.
            ASSERT_TRUE(lifted);
            ASSERT_TRUE(probe.front().answer);
            EXPECT_LE(*lifted - held_us, 500'000);
            if (c.hold == Hold::LowTarget) {
                EXPECT_LE(*lifted, *probe.front().answer + 1'000);
            }
            EXPECT_FALSE(after.empty()) << "no ordinary pass followed the probe";
        } else {
            EXPECT_FALSE(lifted) << "a link of 1 Mbit/s lifted the refresh to its floor";
            EXPECT_TRUE(after.empty());
        }
        std::cout << "[ figures  ] " << c.what << ": " << probe.size() << " probe pieces over "
                  << (probe.back().queued - held_us) / 1000 << " ms, " << after.size() << " ordinary ones; exact "
                  << (link.us(clock->now()) - held_us) / 1000 << " ms after the verdict; target " << s.rate.governor.target()
                  << "\n";
    }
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

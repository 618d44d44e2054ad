// The active session's own timers: the clipboard poll, the text-field poll, the sound
// statistics line, the wake-up instant, rate control's arrival tick, and the chat id window.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "host/session/active/active_state.hpp"
#include "host/session/active/active_support.hpp"
#include "host/session/active/announce.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using host::session::active::ActiveSession;
using Bytes = std::vector<std::uint8_t>;

Bytes message(std::uint8_t code, std::string_view body) { return test::message_of(code, body); }

using Fixture = test::ActiveFixture;

TEST(ActiveClipboardPoll, FirstTextIsTheUsersOwnThenChangesAreSentOnce) {
    Fixture f;
    f.copy("before the session");
    f.clipboard_tick();
    EXPECT_TRUE(f.sent().empty());

    f.copy("copied on the host");
    f.clipboard_tick();
    const auto before_last_tick = std::chrono::steady_clock::now();
    f.clipboard_tick();  // unchanged: not again
    EXPECT_EQ(f.sent(), (std::vector<Bytes>{message(19, "copied on the host")}));
    // The next poll is a period after the last tick, however long the tick itself took.
    EXPECT_GE(f.s->timers.clipboard, before_last_tick + host::session::active::CLIPBOARD_PERIOD);
    EXPECT_LE(f.s->timers.clipboard, std::chrono::steady_clock::now() + host::session::active::CLIPBOARD_PERIOD);
}

// Reading the clipboard asks its owner, another program, which may hang: the read runs on the
// blocking pool, so the session's timers return while the owner keeps it waiting, one read at a
// time, and the text is handled once the owner answers.
TEST(ActiveClipboardPoll, AHungOwnerDoesNotHoldTheSessionsThread) {
    Fixture f;
    std::vector<std::jthread> pool;  // joined first, once the owner has answered
    f.kit.context->services.blocking = [&pool](std::function<void()> job) { pool.emplace_back(std::move(job)); };
    const auto tick = [&] {
        const auto now = std::chrono::steady_clock::now();
        f.s->timers.clipboard = now - 1ms;
        host::session::active::on_timers(*f.s, now);
    };
    const auto read_comes_back = [&] {
        for (int i = 0; i < 1000; ++i) {
            if (host::session::active::take_clipboard_read(*f.s)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };

    f.copy("before the session");
    f.kit.clipboard->hold(true);
    tick();  // returns with the owner still silent
    tick();  // a read is under way: no second one
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_FALSE(host::session::active::take_clipboard_read(*f.s));
    f.kit.clipboard->hold(false);
    ASSERT_TRUE(read_comes_back());
    EXPECT_TRUE(f.sent().empty());  // the text at the start is the user's own

    f.copy("copied on the host");
    tick();
    ASSERT_TRUE(read_comes_back());
    EXPECT_EQ(f.sent(), (std::vector<Bytes>{message(19, "copied on the host")}));
    EXPECT_EQ(f.kit.clipboard->reads(), 2);
}

TEST(ActiveClipboardPoll, SizeLimitHoldsAtItsBoundary) {
    struct Case {
        std::size_t size;
        bool sent;
    };
    for (const Case c : {Case{1'048'576, true}, Case{1'048'577, false}}) {
        Fixture f;
        f.copy("start");
        f.clipboard_tick();
        const std::string big(c.size, 'z');
        f.copy(big);
        f.clipboard_tick();
        const auto out = f.sent();
        ASSERT_EQ(out.size(), c.sent ? 1u : 0u) << c.size;
        if (c.sent) {
            EXPECT_EQ(out[0].size(), c.size + 1);
        }
        // Remembered either way: the same text copied again is not sent.
        f.copy(big);
        f.clipboard_tick();
        EXPECT_TRUE(f.sent().empty()) << c.size;
    }
}

TEST(ActiveClipboardPoll, IsNotReadWithoutTheRightToUseIt) {
    {
        Fixture f;
        f.kit.access->modify([](host::context::AccessView& v) { v.permissions.erase(access::Permission::Clipboard); });
        f.clipboard_tick();
        EXPECT_EQ(f.kit.clipboard->reads(), 0);
    }
    {
        auto config = host::context::EngineConfig{};
        config.view_only = true;
        Fixture f(std::move(config));
        f.clipboard_tick();
        EXPECT_EQ(f.kit.clipboard->reads(), 0);
    }
    {
        Fixture f;
        f.kit.control->send(host::context::ControlView{std::optional<host::core::ConnectionId>(4), std::nullopt, true});
        f.clipboard_tick();
        EXPECT_EQ(f.kit.clipboard->reads(), 0);
        f.kit.control->send(host::context::ControlView{std::optional<host::core::ConnectionId>(9), std::nullopt, true});
        f.clipboard_tick();
        EXPECT_EQ(f.kit.clipboard->reads(), 1);
    }
}

TEST(ActiveClipboardPoll, SensitiveTextStaysOnTheHost) {
    Fixture f;
    f.copy("start");
    f.clipboard_tick();
    f.copy("hunter2", true);
    f.clipboard_tick();
    EXPECT_TRUE(f.sent().empty());
}

TEST(ActiveTextField, OnlyKnownChangesAreSent) {
    Fixture f;
    auto [focus_tx, focus_rx] = watch<std::uint8_t>::channel(2);
    f.kit.context->links.text_focus = std::move(focus_rx);
    std::vector<Bytes> all;
    for (std::uint8_t state : {2, 2, 1, 1, 2, 0, 0}) {
        focus_tx.send(state);
        f.s->timers.text_field = std::chrono::steady_clock::now() - 1ms;
        host::session::active::on_timers(*f.s, std::chrono::steady_clock::now());
        for (auto& m : f.sent()) all.push_back(std::move(m));
    }
    EXPECT_EQ(all, (std::vector<Bytes>{message(20, R"({"textField":true})"), message(20, R"({"textField":false})")}));

    // Without a source the poll stops.
    f.kit.context->links.text_focus.reset();
    f.s->timers.text_field = std::chrono::steady_clock::now() - 1ms;
    host::session::active::on_timers(*f.s, std::chrono::steady_clock::now());
    EXPECT_FALSE(f.s->timers.text_field);
}

TEST(ActiveStatistics, SoundLineOnlyForAPeriodThatDroppedBlocks) {
    Fixture f;
    auto [sound_tx, sound_rx] = mpsc<host::session::active::SoundChunk>::bounded(16);
    f.s->sound.chunks = std::move(sound_rx);
    const auto run = [&](std::uint64_t dropped) {
        f.s->sound.blocks_dropped = dropped;
        f.s->sound.blocks_sent = 7;
        f.s->sound.bytes_sent = 5000;
        f.s->timers.statistics = std::chrono::steady_clock::now() - 1ms;
        testing::internal::CaptureStderr();
        host::session::active::on_timers(*f.s, std::chrono::steady_clock::now());
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(run(0), "");
    EXPECT_NE(run(3).find("son système : 3 blocs abandonnés, 7 (4 Ko) envoyés (file 0)"), std::string::npos);
    EXPECT_EQ(f.s->sound.blocks_sent, 0u);
    EXPECT_EQ(f.s->sound.bytes_sent, 0u);
}

TEST(ActiveWakeup, EarliestOfThePresentInstants) {
    Fixture f;
    const auto now = std::chrono::steady_clock::now();
    // Statistics (10 s) and clipboard (1 s) are always armed.
    EXPECT_EQ(host::session::active::wakeup_instant(*f.s, now), f.s->timers.clipboard);
    f.s->rate.link_report = now + 300ms;
    EXPECT_EQ(host::session::active::wakeup_instant(*f.s, now), now + 300ms);
    // The estimator's blocked mark wakes the loop 250 ms after it was set.
    f.s->rate.estimator_blocked = now - 200ms;
    EXPECT_EQ(host::session::active::wakeup_instant(*f.s, now), now + 50ms);
}

TEST(ActiveWakeup, NextImageJobOnlyWhenFramesWaitAndNothingHoldsThemBack) {
    Fixture f;
    const auto now = std::chrono::steady_clock::now();
    f.s->image.next_job = now + 5ms;
    EXPECT_NE(host::session::active::wakeup_instant(*f.s, now), now + 5ms);  // no frame waits
    f.s->image.pending_frames[0] = {};
    EXPECT_EQ(host::session::active::wakeup_instant(*f.s, now), now + 5ms);
    f.s->image.stream_on = false;
    EXPECT_NE(host::session::active::wakeup_instant(*f.s, now), now + 5ms);
}

TEST(ArrivalTick, RunsWhileItsLatenessIsReadAndRestsOtherwise) {
    namespace active = host::session::active;
    Fixture f;
    ActiveSession& s = *f.s;
    const auto t0 = s.start;
    const auto us = [&](auto at) { return active::session_us(s, at); };
    active::keep_arrival_tick(s, t0);
    s.rate.arrival.expected_us = std::uint64_t(us(t0 + 10ms));
    s.rate.arrival.next_deadline = t0 + 10ms;
    // Nothing in flight: it still runs for an acknowledgement's look back, then rests.
    active::keep_arrival_tick(s, t0 + 59ms);
    EXPECT_EQ(active::arrival_tick_deadline(s), t0 + 10ms);
    active::keep_arrival_tick(s, t0 + 60ms);
    EXPECT_EQ(active::arrival_tick_deadline(s), std::nullopt);
    active::keep_arrival_tick(s, t0 + 2s);
    EXPECT_EQ(active::arrival_tick_deadline(s), std::nullopt);

    // A frame sent after five idle seconds: the tick runs again from then, and the rest does
    // not count as the session task running late.
    const auto sent = t0 + 5s;
    s.rate.estimator.on_frame_sent(1, 10'000, us(sent), false);
    active::keep_arrival_tick(s, sent);
    EXPECT_EQ(active::arrival_tick_deadline(s), sent + 10ms);
    EXPECT_EQ(active::host_delay(s, us(sent + 10ms), us(sent - 60ms)), 0);
    EXPECT_EQ(active::host_delay(s, us(sent + 25ms), us(sent - 60ms)), 15'000);

    // In flight it never rests; once acknowledged it rests after the look back again.
    active::keep_arrival_tick(s, sent + 500ms);
    EXPECT_NE(active::arrival_tick_deadline(s), std::nullopt);
    s.rate.estimator.on_frame_acked(1, us(sent + 600ms), 0);
    active::keep_arrival_tick(s, sent + 600ms);
    active::keep_arrival_tick(s, sent + 659ms);
    EXPECT_NE(active::arrival_tick_deadline(s), std::nullopt);
    active::keep_arrival_tick(s, sent + 660ms);
    EXPECT_EQ(active::arrival_tick_deadline(s), std::nullopt);

    // The estimator's blocked mark is read too: it wakes the tick without a frame in flight.
    s.rate.estimator_blocked = sent + 1s;
    active::keep_arrival_tick(s, sent + 1s);
    EXPECT_EQ(active::arrival_tick_deadline(s), sent + 1s + 10ms);
}

TEST(ActiveSessionState, BuiltFromTheSharedRecord) {
    auto config = host::context::EngineConfig{};
    config.inactivity_timeout = 2s;
    Fixture f(std::move(config));
    const auto& s = *f.s;
    EXPECT_EQ(s.connection, 9u);
    EXPECT_FALSE(s.goodbye);
    EXPECT_TRUE(s.image.stream_on);
    EXPECT_EQ(s.image.last_source_width, 65'536u);
    EXPECT_EQ(s.image.last_text_field, 2);
    EXPECT_TRUE(s.image.tiles_negotiable);
    EXPECT_TRUE(s.controller.chat_on);
    EXPECT_EQ(s.rate.estimator.config().min_window, 65'536);
    EXPECT_EQ(s.rate.estimator.config().record_expiry, 8'000'000);
    EXPECT_EQ(s.rate.governor.hold(), 3'000'000);
    EXPECT_EQ(s.timers.inactivity - s.start, std::chrono::steady_clock::duration(2s));
    EXPECT_EQ(s.timers.statistics - s.start, std::chrono::steady_clock::duration(10s));
    EXPECT_FALSE(s.timers.text_field);
}

TEST(ChatIdWindow, HoldsTheNewest4096) {
    host::session::active::ChatIdWindow w;
    EXPECT_TRUE(w.insert("first"));
    EXPECT_FALSE(w.insert("first"));
    for (int i = 0; i < 4095; ++i) ASSERT_TRUE(w.insert("id" + std::to_string(i)));
    EXPECT_FALSE(w.insert("first"));  // still among the newest 4096
    EXPECT_TRUE(w.insert("one more"));
    EXPECT_EQ(w.size(), 4096u);
    EXPECT_TRUE(w.insert("first"));  // pushed out, so new again
}

}  // namespace
}  // namespace zanur

namespace zanur {
namespace {

// With the default configuration the description offers what this host serves, and not the
// streams it has no transport or forwarder for.
TEST(Capabilities, OnlyServedFeaturesAreAnnounced) {
    test::ActiveFixture f;
    const auto caps = host::session::active::host_capabilities(*f.s);
    const auto has = [&](std::string_view name) { return std::find(caps.begin(), caps.end(), name) != caps.end(); };
    for (const char* served : {"frame-z", "frame-t", "frame-time", "chat", "sas", "session-record", "link-report", "webrtc"})
        EXPECT_TRUE(has(served)) << served;
    for (const char* absent : {"frame-audio", "mic-uplink", "mic-opus", "exec", "view-only", "frame-video",
                               "video-overlay"})
        EXPECT_FALSE(has(absent)) << absent;
}

}  // namespace
}  // namespace zanur

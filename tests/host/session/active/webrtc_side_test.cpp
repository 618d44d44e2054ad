// The session's side of WebRTC against a scripted driver: which offers start an attempt, the
// answer and "done", messages held until "use" and applied in order, what gives an attempt up
// and what is said then, the silence and acknowledgement deadlines, and video frames that go
// over the data channel while it is in use and back in-band after a give-up.
#include <gtest/gtest.h>

#include <thread>

#include "host/input/context.hpp"
#include "host/session/active/active_support.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/video_path.hpp"
#include "host/session/active/webrtc_side.hpp"
#include "host/video/hub.hpp"
#include "host/video/video_fakes.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Byte = std::uint8_t;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
namespace active = host::session::active;

// The driver's far ends, as the session's start hands them out.
struct ScriptedDriver {
    std::optional<mpsc<webrtc::DriverCommand>::Receiver> commands;
    std::optional<LaneReceiver> video;
    std::optional<mpsc<webrtc::DriverEvent>::Sender> events;
    std::vector<std::string> offers;
};

// Keys the session pressed and released, in order.
struct RtcKeyLog final : zanur::input::InputInjector {
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    Result<void, platform::PlatformError> move_pointer(const zanur::input::PointerInput&) override { return {}; }
    Result<void, platform::PlatformError> scroll(double, double) override { return {}; }
    Result<void, platform::PlatformError> key(std::uint64_t id, bool down) override {
        log->push_back(std::to_string(id) + (down ? " down" : " up"));
        return {};
    }
    Result<void, platform::PlatformError> type_text(std::string_view) override { return {}; }
    Result<bool, platform::PlatformError> special_action(zanur::input::SpecialKey) override { return true; }
    bool runs_as_local_system() override { return false; }
    void release_all() override { log->push_back("release all"); }
    std::unique_ptr<zanur::input::TextFocusProbe> new_text_focus_probe() override { return nullptr; }
};

struct RtcFixture {
    test::ActiveFixture f;
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    std::shared_ptr<std::vector<std::string>> keys;
    Instant t0 = Clock::now();

    RtcFixture() {
        f.s->start_webrtc = [d = driver](std::string offer) {
            auto [command_tx, command_rx] = mpsc<webrtc::DriverCommand>::unbounded();
            auto [event_tx, event_rx] = mpsc<webrtc::DriverEvent>::unbounded();
            auto lane = new_shared_buffer({});
            d->commands = std::move(command_rx);
            d->video.emplace(std::move(lane.out));
            d->events = std::move(event_tx);
            d->offers.push_back(std::move(offer));
            return webrtc::DriverHandle(std::move(command_tx), std::move(event_rx), std::move(lane.in),
                                        std::make_shared<std::atomic<std::uint64_t>>(0),
                                        std::make_shared<std::atomic<bool>>(false));
        };
        auto injector = std::make_unique<RtcKeyLog>();
        keys = injector->log;
        f.kit.context->services.input = host::input::make_input_context(std::move(injector), nullptr);
    }

    active::DispatchOutcome signal(std::string_view json, Instant at) {
        return active::dispatch_message(*f.s, test::message_of(34, json), at);
    }
    void offer(std::uint32_t tid, Instant at) {
        signal(R"({"t":"offer","id":)" + std::to_string(tid) + R"(,"sdp":"v=0 offer )" + std::to_string(tid) + "\"}", at);
    }
    void use(std::uint32_t tid, Instant at) { signal(R"({"t":"use","id":)" + std::to_string(tid) + "}", at); }
    // A driver event, handled by the session as the loop would.
    void event(webrtc::DriverEvent e, Instant at) {
        ASSERT_TRUE(driver->events->try_send(std::move(e)));
        ASSERT_TRUE(active::poll_webrtc_driver(*f.s, at));
    }
    void channel(Bytes message, Instant at) { event(webrtc::DriverRtMessage{std::move(message)}, at); }

    // The signalling the session sent, and everything else apart.
    std::vector<std::string> signals(std::vector<Bytes>* others = nullptr) {
        std::vector<std::string> out;
        for (auto& m : f.sent()) {
            if (!m.empty() && m[0] == 34) out.emplace_back(m.begin() + 1, m.end());
            else if (others) others->push_back(std::move(m));
        }
        return out;
    }
    std::vector<webrtc::DriverCommand> commands() {
        std::vector<webrtc::DriverCommand> out;
        while (auto c = driver->commands->try_recv()) out.push_back(std::move(*c));
        return out;
    }
    // The video pieces handed to the driver, one list per frame (each frame opens with its
    // 13-byte timing record, kind 2).
    std::vector<std::vector<Bytes>> frames_sent() {
        std::vector<std::vector<Bytes>> out;
        while (auto piece = driver->video->take()) {
            if (out.empty() || (*piece)[0] == 2) out.emplace_back();
            out.back().push_back(std::move(*piece));
        }
        return out;
    }
    bool attempt() const { return f.s->webrtc && f.s->webrtc->attempt; }
    bool in_use() const { return active::webrtc_in_use(*f.s); }
};

Bytes key_down(int id) { return test::message_of(18, R"({"t":"key","id":)" + std::to_string(id) + R"(,"down":true})"); }

TEST(WebRtcSide, OffersStartAttemptsUpToTheLimitAndTheAnswerIsFollowedByDone) {
    RtcFixture r;
    r.offer(1, r.t0);
    ASSERT_TRUE(r.attempt());
    EXPECT_EQ(r.driver->offers, std::vector<std::string>{"v=0 offer 1"});
    r.event(webrtc::DriverAnswer{"v=0 answer"}, r.t0);
    EXPECT_EQ(r.signals(), (std::vector<std::string>{R"({"t":"answer","id":1,"sdp":"v=0 answer"})",
                                                     R"({"t":"done","id":1})"}));

    // A second offer while one runs is refused and the running one goes on; a stale one is dropped.
    r.offer(2, r.t0);
    r.offer(2, r.t0);
    r.offer(1, r.t0);
    EXPECT_EQ(r.signals(), std::vector<std::string>{R"({"t":"fail","id":2,"why":"busy"})"});
    EXPECT_EQ(r.f.s->webrtc->attempt->tid, 1u);

    // Three attempts per session, whatever became of them.
    r.signal(R"({"t":"fail","id":1,"why":"ice"})", r.t0);
    EXPECT_FALSE(r.attempt());
    r.offer(3, r.t0);
    r.event(webrtc::DriverClosed{webrtc::CloseReason::Dtls}, r.t0);
    r.offer(4, r.t0);
    r.commands();
    r.driver->events.reset();  // the driver ended without a word
    ASSERT_TRUE(active::poll_webrtc_driver(*r.f.s, r.t0));
    r.offer(5, r.t0);
    EXPECT_FALSE(r.attempt());
    EXPECT_EQ(r.driver->offers.size(), 3u);
    EXPECT_EQ(r.signals(), (std::vector<std::string>{R"({"t":"fail","id":3,"why":"dtls"})",
                                                     R"({"t":"fail","id":4,"why":"lost"})",
                                                     R"({"t":"fail","id":5,"why":"busy"})"}));
}

TEST(WebRtcSide, SignalsForAnotherAttemptOrWithoutOneAreDroppedAndCandidatesReachTheDriver) {
    RtcFixture r;
    r.use(1, r.t0);
    r.signal(R"({"t":"cand","id":1,"c":"candidate:1 1 udp 1 127.0.0.1 9 typ host","mid":"0"})", r.t0);
    r.signal(R"({"t":"shrug","id":1})", r.t0);  // unknown kinds are ignored
    EXPECT_FALSE(r.attempt());
    r.offer(7, r.t0);
    r.signal(R"({"t":"cand","id":6,"c":"candidate:old","mid":"0"})", r.t0);
    r.signal(R"({"t":"cand","id":7,"c":"candidate:1 1 udp 1 127.0.0.1 9 typ host","mid":"0"})", r.t0);
    r.use(6, r.t0);
    r.signal(R"({"t":"close","id":6,"why":"user"})", r.t0);
    EXPECT_TRUE(r.attempt());
    EXPECT_FALSE(r.in_use());
    const auto commands = r.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(std::get<webrtc::CommandRemoteCandidate>(commands[0]).text, "candidate:1 1 udp 1 127.0.0.1 9 typ host");
    EXPECT_TRUE(r.signals().empty());

    // Signalling that does not decode gives the attempt up; the session goes on.
    EXPECT_EQ(r.signal(R"({"t":"use"})", r.t0), active::DispatchOutcome::Continue);
    EXPECT_FALSE(r.attempt());
    EXPECT_EQ(r.signals(), std::vector<std::string>{R"({"t":"fail","id":7,"why":"protocol"})"});
}

TEST(WebRtcSide, WhatArrivesBeforeUseIsHeldAndAppliedInOrderAfterIt) {
    RtcFixture r;
    r.offer(1, r.t0);
    r.channel(key_down(65), r.t0);
    r.channel(test::message_of(32, "12345678"), r.t0);
    r.channel(key_down(66), r.t0 + 10ms);
    EXPECT_TRUE(r.keys->empty());
    EXPECT_TRUE(r.commands().empty());
    r.use(1, r.t0 + 20ms);
    EXPECT_TRUE(r.in_use());
    EXPECT_EQ(*r.keys, (std::vector<std::string>{"65 down", "66 down"}));
    // The probe is answered on the channel it came by, not on the session link.
    const auto commands = r.commands();
    ASSERT_EQ(commands.size(), 1u);
    const Bytes& answer = std::get<webrtc::CommandSmallMessage>(commands[0]).data;
    ASSERT_GE(answer.size(), 9u);
    EXPECT_EQ(answer[0], 33);
    EXPECT_EQ(std::string(answer.begin() + 1, answer.begin() + 9), "12345678");
    std::vector<Bytes> others;
    EXPECT_TRUE(r.signals(&others).empty());
    for (const auto& m : others) EXPECT_NE(m[0], 33);

    // A second "use" changes nothing; later messages pass straight through.
    r.use(1, r.t0 + 30ms);
    r.channel(key_down(67), r.t0 + 40ms);
    EXPECT_EQ(r.keys->back(), "67 down");

    // The controller ends it: nothing is said back, and what its input held down is let go.
    r.signal(R"({"t":"fail","id":1,"why":"user"})", r.t0 + 50ms);
    EXPECT_FALSE(r.attempt());
    EXPECT_TRUE(r.signals().empty());
    EXPECT_EQ(r.keys->back(), "release all");
}

TEST(WebRtcSide, MessagesTheChannelMayNotCarryGiveTheAttemptUpAndTheSessionGoesOn) {
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"control other than a key-frame request", test::message_of(20, R"({"keyframe":true,"quality":"speed"})")},
        {"goodbye", test::message_of(48)},
        {"chat", test::message_of(30, "{}")},
        {"empty", Bytes{}},
        {"over 4,096 bytes", Bytes(4097, 18)},
        {"input that does not decode, after use", test::message_of(18, "not json")},
    };
    for (const auto& [name, message] : cases) {
        RtcFixture r;
        r.offer(1, r.t0);
        const bool after_use = name.find("after use") != std::string::npos;
        if (after_use) r.use(1, r.t0);
        r.channel(message, r.t0);
        EXPECT_FALSE(r.attempt()) << name;
        const std::string reply = after_use ? "close" : "fail";
        EXPECT_EQ(r.signals(), std::vector<std::string>{R"({"t":")" + reply + R"(","id":1,"why":"protocol"})"}) << name;
        EXPECT_FALSE(r.f.s->queue_overflowed) << name;
    }
    // The "video" channel runs from the host to the controller only: even a message that "rt"
    // would take gives the attempt up there, before and after "use".
    for (const bool after_use : {false, true}) {
        RtcFixture r;
        r.offer(1, r.t0);
        if (after_use) r.use(1, r.t0);
        r.event(webrtc::DriverVideoMessage{key_down(65)}, r.t0);
        EXPECT_FALSE(r.attempt()) << after_use;
        EXPECT_TRUE(r.keys->empty() || r.keys->back() == "release all") << after_use;
        const std::string reply = after_use ? "close" : "fail";
        EXPECT_EQ(r.signals(), std::vector<std::string>{R"({"t":")" + reply + R"(","id":1,"why":"protocol"})"});
    }
    // The key-frame request alone is allowed, and so is 4,096 bytes of input.
    RtcFixture r;
    r.offer(1, r.t0);
    r.channel(test::message_of(20, R"({"keyframe":true})"), r.t0);
    r.channel(Bytes(4096, 18), r.t0);
    EXPECT_TRUE(r.attempt());
}

TEST(WebRtcSide, HeldMessagesOverflowOrWaitTooLongAndAUsedChannelFallsSilent) {
    {
        RtcFixture r;
        r.offer(1, r.t0);
        for (int i = 0; i < 64; ++i) r.channel(Bytes(4096, 25), r.t0);  // 262,144 bytes fit
        EXPECT_TRUE(r.attempt());
        r.channel(test::message_of(25, "abcd"), r.t0);
        EXPECT_FALSE(r.attempt());
    }
    {
        RtcFixture r;
        r.offer(1, r.t0);
        EXPECT_EQ(active::webrtc_deadline(*r.f.s), std::nullopt);  // nothing held, not in use
        r.channel(key_down(65), r.t0 + 100ms);
        EXPECT_EQ(active::webrtc_deadline(*r.f.s), r.t0 + 2100ms);
        active::on_timers(*r.f.s, r.t0 + 2099ms);
        EXPECT_TRUE(r.attempt());
        active::on_timers(*r.f.s, r.t0 + 2100ms);
        EXPECT_FALSE(r.attempt());
        EXPECT_EQ(r.signals(), std::vector<std::string>{R"({"t":"fail","id":1,"why":"protocol"})"});
        EXPECT_TRUE(r.keys->empty());  // neither applied nor released: it was never in use
    }
    {
        RtcFixture r;
        r.offer(1, r.t0);
        r.use(1, r.t0);
        r.channel(test::message_of(25, "abcd"), r.t0 + 1s);  // any accepted message keeps it alive
        EXPECT_EQ(active::webrtc_deadline(*r.f.s), r.t0 + 4s);
        active::on_timers(*r.f.s, r.t0 + 3999ms);
        EXPECT_TRUE(r.attempt());
        active::on_timers(*r.f.s, r.t0 + 4s);
        EXPECT_FALSE(r.attempt());
        EXPECT_EQ(r.signals(), std::vector<std::string>{R"({"t":"close","id":1,"why":"lost"})"});
        EXPECT_TRUE(r.f.s->image.force_full);  // the in-band stream starts again from whole images
        EXPECT_EQ(*r.keys, std::vector<std::string>{"release all"});
    }
}

// A session in video mode whose encoders log their calls, with an attempt in use.
struct RtcVideoFixture : RtcFixture {
    std::shared_ptr<host::video::testing::FakeFactory> factory = std::make_shared<host::video::testing::FakeFactory>();
    RtcVideoFixture() {
        f.kit.context->services.video_hub = host::video::start_pipeline(factory, std::vector<std::uint8_t>{0},
                                                               std::make_shared<host::video::CodecPolicy>(), Clock::now());
        f.kit.context->settings.video_codecs = std::vector<std::string>{"h264-420"};
        f.s->video.host_codecs = {"h264-420"};
        active::dispatch_message(*f.s, test::message_of(20, R"({"frames":"video","codecs":["h264-420"]})"),
                                 Clock::now());
    }
    // Encodes one captured picture and flushes it; false when the pipeline gave nothing.
    bool frame(std::uint8_t shade) {
        active::on_captured_frame(*f.s, host::video::testing::solid_frame(64, 48, shade), Clock::now());
        for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
            if (active::on_video_outputs(*f.s, Clock::now())) {
                active::flush_video(*f.s, Clock::now());
                return true;
            }
        }
        return false;
    }
};

TEST(WebRtcSide, VideoGoesOverTheChannelInUseAndBackInBandAfterAGiveUp) {
    RtcVideoFixture r;
    ASSERT_TRUE(r.f.s->video.active);
    r.f.s->controller.timing_requested = true;
    ASSERT_TRUE(r.frame(8));  // in-band, and the key frame it waited for came
    EXPECT_TRUE(r.f.s->video.awaiting_key.empty());
    r.offer(1, r.t0);
    r.use(1, Clock::now());
    EXPECT_EQ(r.f.s->video.awaiting_key, (std::set<std::uint8_t>{0}));  // the channel starts on a key frame
    r.signals();
    ASSERT_TRUE(r.frame(9));

    // Timing record first, then the pieces; nothing of the frame on the session link. (The
    // encoders may add refinements of earlier pictures: each is a frame of its own.)
    std::vector<Bytes> others;
    r.signals(&others);
    for (const auto& m : others) EXPECT_TRUE(m[0] != 24 && m[0] != 26) << int(m[0]);
    std::vector<std::vector<Bytes>> sent = r.frames_sent();
    ASSERT_FALSE(sent.empty());
    const auto& pieces = sent.front();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 13u);
    EXPECT_EQ(pieces[0][0], 2);
    const Bytes id(pieces[0].begin() + 1, pieces[0].begin() + 5);
    EXPECT_EQ(pieces[1][0], 1);
    EXPECT_EQ(Bytes(pieces[1].begin() + 1, pieces[1].begin() + 5), id);
    // The video frame message: the id again, 64 × 48, display 0, kind 3, key, codec 1, the unit.
    const Bytes frame(pieces[1].begin() + 9, pieces[1].end());
    ASSERT_GE(frame.size(), 16u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), id);
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.begin() + 16), (Bytes{0, 0, 0, 64, 0, 0, 0, 48, 0, 3, 1, 1}));

    // An acknowledgement of the latest frame gives the earlier ones 30 ms; overdue ones are lost.
    ASSERT_TRUE(r.frame(10));
    ASSERT_TRUE(r.frame(11));
    for (auto& frame : r.frames_sent()) sent.push_back(std::move(frame));
    ASSERT_GE(sent.size(), 3u);
    const auto& last = sent.back();
    const auto acked = Clock::now();
    r.channel(Bytes{25, last[0][1], last[0][2], last[0][3], last[0][4]}, acked);
    EXPECT_EQ(active::webrtc_deadline(*r.f.s), acked + 30ms);
    active::on_timers(*r.f.s, acked + 30ms);
    EXPECT_EQ(r.f.s->webrtc->frames_lost, sent.size() - 1);
    EXPECT_TRUE(r.attempt());

    // The page goes away: the next frames go in-band again, starting from a key frame.
    r.event(webrtc::DriverClosed{webrtc::CloseReason::Lost}, Clock::now());
    EXPECT_EQ(r.signals(), std::vector<std::string>{R"({"t":"close","id":1,"why":"lost"})"});
    EXPECT_EQ(r.f.s->video.awaiting_key, (std::set<std::uint8_t>{0}));
    bool in_band = false;
    for (std::uint8_t shade = 12; shade < 20 && !in_band; ++shade) {
        // Every frame so far acknowledged, so that the link estimator's window never holds the
        // next one back (a loaded machine makes more refinements).
        for (std::uint32_t id = 0; id < r.f.s->image.frame_id; ++id)
            active::dispatch_message(*r.f.s, Bytes{25, Byte(id >> 24), Byte(id >> 16), Byte(id >> 8), Byte(id)},
                                     Clock::now());
        ASSERT_TRUE(r.frame(shade));
        r.signals(&others);
        for (const auto& m : others) in_band = in_band || m[0] == 24;
        // Pacing may hold the pieces in the frame queue a little longer.
        in_band = in_band || r.f.s->outgoing.frame_pieces_queued() > 0;
    }
    EXPECT_TRUE(in_band);
    EXPECT_TRUE(r.commands().empty());
    EXPECT_TRUE(r.frames_sent().empty());
}

}  // namespace
}  // namespace zanur

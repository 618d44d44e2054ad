// Capture demand: the merged requests reach the capture thread only when they change, the
// cursor and lighten merges over the roster, and the engine's answer to capture failures.
#include <gtest/gtest.h>

#include "host/engine/capture_demand.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using host::capture::CaptureCommand;
using host::engine::EngineState;
using Kind = CaptureCommand::Kind;

// Runs `scenario` on the engine's own state, inside its command loop, with the capture thread
// replaced by a channel the test reads, then shuts the engine down.
struct DemandFixture {
    Runtime rt;
    std::optional<blocking_channel<CaptureCommand>::Receiver> capture_rx;
    std::vector<host::core::HostEvent> events;

    void run(std::function<void(EngineState&)> scenario) {
        auto [cmd_tx, cmd_rx] = blocking_channel<CaptureCommand>::channel();
        capture_rx.emplace(std::move(cmd_rx));
        auto tx = std::make_shared<blocking_channel<CaptureCommand>::Sender>(std::move(cmd_tx));
        host::engine::CommandLoop loop = [tx, scenario](host::engine::CommandLoopParts parts) -> asio::awaitable<void> {
            EngineState& s = parts.state;
            host::capture::shutdown_capture(s.workers.capture);
            auto [st_tx, st_rx] = watch<host::capture::CaptureState>::channel(host::capture::CaptureState{});
            s.workers.capture = host::capture::CaptureHandle{*tx, std::move(st_rx), std::nullopt};
            scenario(s);
            host::engine::shutdown(s, std::chrono::steady_clock::now());
            co_return;
        };
        auto r = test::await_on(
            rt, [&]() { return host::engine::run(test::fast_config(), test::sim_platform(), rt, std::move(loop)); }, 20s);
        ASSERT_TRUE(r) << r.error().text;
        auto handle = std::move(r).value().handle;
        ASSERT_TRUE(handle.task.wait_for(10s));
        while (auto e = test::next_event(rt, handle.events)) {
            const bool last = std::holds_alternative<host::core::event::EngineStopped>(*e);
            events.push_back(std::move(*e));
            if (last) break;
        }
    }

    // The capture commands sent, without the shutdown's own Stop and End at the tail.
    std::vector<CaptureCommand> commands() {
        std::vector<CaptureCommand> out;
        while (auto c = capture_rx->try_recv()) out.push_back(*c);
        while (!out.empty() && (out.back().kind == Kind::End || out.back().kind == Kind::StopCapture)) {
            // Only the shutdown's tail is removed: Stop then End, or End alone.
            const bool end = out.back().kind == Kind::End;
            out.pop_back();
            if (end && !out.empty() && out.back().kind == Kind::StopCapture) out.pop_back();
            break;
        }
        return out;
    }
};

void join(EngineState& s, host::core::ConnectionId id) {
    participants::Participant p;
    p.id = std::to_string(id);
    s.participants.members[p.id] = p;
}
void leave(EngineState& s, host::core::ConnectionId id) { s.participants.members.erase(std::to_string(id)); }

struct Sent {
    Kind kind;
    std::uint32_t size, fps;
};
void expect_commands(const std::vector<CaptureCommand>& got, const std::vector<Sent>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].max_size, want[i].size) << i;
        EXPECT_EQ(got[i].max_fps, want[i].fps) << i;
    }
}

TEST(CaptureDemand, MergedRequestsAreMadeSafe) {
    using Map = std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        Map requests;
        std::pair<std::uint32_t, std::uint32_t> merged;
    };
    const Case cases[] = {
        {{}, {65'536, 30}},
        {{{1, {1920, 30}}, {2, {3840, 60}}}, {3840, 60}},
        {{{1, {3840, 10}}, {2, {1280, 60}}}, {3840, 60}},  // each maximum on its own
        {{{1, {1920, 0}}}, {65'536, 30}},                   // rate 0 alone means no request
        {{{1, {10, 200}}}, {64, 60}},                        // clamped into 64.. and ..60
        {{{1, {100'000, 5}}}, {65'536, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(host::engine::merge_capture_requests(c.requests), c.merged);
}

TEST(CaptureDemand, CaptureRunsFromFirstParticipantToLastAndIsToldOnlyOfChanges) {
    DemandFixture f;
    f.run([](EngineState& s) {
        host::engine::apply_capture_request(s);  // nobody: nothing
        join(s, 1);
        s.capture_demand.requests[1] = {1920, 30};
        host::engine::apply_capture_request(s);  // start 1920/30
        join(s, 2);
        s.capture_demand.requests[2] = {3840, 60};
        host::engine::apply_capture_request(s);  // change 3840/60
        host::engine::apply_capture_request(s);  // the same: nothing
        leave(s, 2);
        s.capture_demand.requests.erase(2);
        host::engine::apply_capture_request(s);  // change back 1920/30
        leave(s, 1);
        s.capture_demand.requests.erase(1);
        host::engine::apply_capture_request(s);  // stop
        host::engine::apply_capture_request(s);  // already stopped: nothing
        EXPECT_FALSE(s.capture_demand.running);
        EXPECT_FALSE(s.capture_demand.last_request);
    });
    expect_commands(f.commands(), {{Kind::Start, 1920, 30},
                                   {Kind::Change, 3840, 60},
                                   {Kind::Change, 1920, 30},
                                   {Kind::StopCapture, 0, 0}});
}

TEST(CaptureDemand, HoldKeepsTheCaptureBackUntilReleased) {
    DemandFixture f;
    f.run([](EngineState& s) {
        join(s, 4);
        s.capture_demand.requests[4] = {1280, 0};
        s.capture_demand.hold = 4;
        host::engine::apply_capture_request(s);
        s.capture_demand.hold.reset();
        host::engine::apply_capture_request(s);
    });
    expect_commands(f.commands(), {{Kind::Start, 65'536, 30}});
}

// While a first controller waits for the person's answer the capture is made ready once; it is
// kept until that connection becomes a participant (then started) or ends (then stopped).
TEST(CaptureDemand, CaptureIsWarmedWhileAFirstRequestWaits) {
    struct Case {
        bool accepted;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {true, {{Kind::Warm, 0, 0}, {Kind::Start, 1920, 30}}},
        {false, {{Kind::Warm, 0, 0}, {Kind::StopCapture, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepted);
        DemandFixture f;
        f.run([&](EngineState& s) {
            auto [reply, answer] = oneshot<host::core::AttachAnswer>::channel();
            s.attach.pending = host::engine::PendingAttach{5, std::move(reply)};
            host::engine::apply_capture_request(s);
            host::engine::apply_capture_request(s);  // already warm: nothing more
            s.attach.pending.reset();                 // answered, the session not active yet
            host::engine::apply_capture_request(s);
            EXPECT_EQ(s.capture_demand.warm_for, 5u);
            if (c.accepted) {
                join(s, 5);
                s.capture_demand.requests[5] = {1920, 30};
            } else {
                host::engine::forget_connection(s.capture_demand, 5);
            }
            host::engine::apply_capture_request(s);
            EXPECT_FALSE(s.capture_demand.warm_for);
            // Read before the shutdown adds its own stop.
            std::vector<CaptureCommand> got;
            while (auto cmd = f.capture_rx->try_recv()) got.push_back(*cmd);
            expect_commands(got, c.sent);
        });
    }
}

TEST(CaptureDemand, CursorDrawnWhileSomeoneLacksTheStream) {
    DemandFixture f;
    std::vector<std::pair<bool, bool>> flags;
    f.run([&](EngineState& s) {
        ASSERT_TRUE(s.workers.cursor_poller) << "the simulated desktop offers a cursor source";
        host::engine::apply_cursor_set(s);  // nobody: not streamed, drawn
        flags.push_back(*s.capture_demand.last_cursor_flags);
        join(s, 1);
        join(s, 2);
        s.capture_demand.cursor_set.insert(1);
        host::engine::apply_cursor_set(s);  // one streams, one does not
        flags.push_back(*s.capture_demand.last_cursor_flags);
        s.capture_demand.cursor_set.insert(2);
        host::engine::apply_cursor_set(s);  // both stream: no longer drawn
        flags.push_back(*s.capture_demand.last_cursor_flags);
        host::engine::apply_cursor_set(s);  // unchanged: nothing sent
        s.capture_demand.cursor_set.insert(9);       // not a participant: counts for nothing
        leave(s, 2);
        host::engine::apply_cursor_set(s);
        flags.push_back(*s.capture_demand.last_cursor_flags);
    });
    EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{false, true}, {true, true}, {true, false}, {true, false}}));
    // The capture thread hears only when the drawn flag changes: first true, then false.
    auto cmds = f.commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].kind, Kind::DrawCursor);
    EXPECT_TRUE(cmds[0].flag);
    EXPECT_EQ(cmds[1].kind, Kind::DrawCursor);
    EXPECT_FALSE(cmds[1].flag);
}

TEST(CaptureDemand, LightenIsTheUnionOverParticipantsSentOnChange) {
    DemandFixture f;
    std::vector<host::engine::LightenFlags> sent;
    f.run([&](EngineState& s) {
        host::engine::apply_lighten(s);  // no worker: nothing, nothing remembered
        EXPECT_FALSE(s.capture_demand.last_lighten);
        s.capture_demand.lighten_worker = [&](const host::engine::LightenFlags& fl) { sent.push_back(fl); };
        join(s, 1);
        join(s, 2);
        s.capture_demand.lighten_requests[1] = {.wallpaper = true};
        s.capture_demand.lighten_requests[2] = {.gray_text = true};
        s.capture_demand.lighten_requests[3] = {.animations = true};  // not a participant
        host::engine::apply_lighten(s);
        host::engine::apply_lighten(s);
        leave(s, 1);
        host::engine::apply_lighten(s);
    });
    EXPECT_EQ(sent, (std::vector<host::engine::LightenFlags>{{.wallpaper = true, .gray_text = true}, {.gray_text = true}}));
}

TEST(CaptureDemand, FailureDisablesCaptureOrEndsSessionsByKind) {
    struct Case {
        platform::PlatformError error;
        bool sessions_end;
    };
    const Case cases[] = {
        {platform::PlatformError::capture_not_started(), false},
        {platform::PlatformError::capture_failed("x"), false},
        {platform::PlatformError::screen_recording_missing(), true},
        {platform::PlatformError::system_too_old(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.text());
        auto [session_tx, session_rx] = mpsc<host::core::EngineToPeer>::unbounded();
        auto shared_tx = std::make_shared<host::core::SessionSender>(std::move(session_tx));
        DemandFixture f;
        std::vector<host::core::EngineToPeer> told;
        f.run([&](EngineState& s) {
            s.sessions.emplace(1, host::engine::SessionEntry{*shared_tx, nullptr});
            host::engine::on_capture_failure(s, c.error);  // not running: a late report, ignored
            join(s, 1);
            host::engine::apply_capture_request(s);
            host::engine::on_capture_failure(s, c.error);
            EXPECT_FALSE(s.capture_demand.running);
            EXPECT_EQ(s.capture_demand.disabled, !c.sessions_end);
            while (auto m = session_rx.try_recv()) told.push_back(std::move(*m));
            host::engine::apply_capture_request(s);  // disabled: no restart while someone is there
            leave(s, 1);
            host::engine::apply_capture_request(s);  // roster empty: stop, and the capture may start again
            EXPECT_FALSE(s.capture_demand.disabled);
            join(s, 2);
            host::engine::apply_capture_request(s);
            s.sessions.clear();
        });
        if (c.sessions_end) {
            ASSERT_EQ(told.size(), 1u);
            const auto& stop = std::get<host::core::to_peer::Stop>(told[0]);
            EXPECT_EQ(stop.goodbye, host::core::GoodbyeCode::CaptureFailed);
            EXPECT_EQ(stop.reason, host::core::SessionEndReason::CaptureFailed);
        } else {
            EXPECT_TRUE(told.empty());
        }
        // The failure's notice and then the local flags, once.
        int notices = 0, flags = 0;
        for (const auto& e : f.events) {
            if (auto* n = std::get_if<host::core::event::Notice>(&e)) {
                ++notices;
                EXPECT_EQ(n->kind, host::core::event::NoticeKind::Capture);
                EXPECT_EQ(n->text, c.error.text());
            }
            if (std::holds_alternative<host::core::event::LocalFlagsChanged>(e)) ++flags;
        }
        EXPECT_EQ(notices, 1);
        EXPECT_GE(flags, 2);  // the start-up's and the failure's
        const auto cmds = f.commands();
        if (c.sessions_end) {
            // Not disabled: the capture starts again at the next demand while the sessions end.
            expect_commands(cmds, {{Kind::Start, 65'536, 30},
                                   {Kind::Start, 65'536, 30},
                                   {Kind::StopCapture, 0, 0},
                                   {Kind::Start, 65'536, 30}});
        } else {
            expect_commands(cmds, {{Kind::Start, 65'536, 30}, {Kind::StopCapture, 0, 0}, {Kind::Start, 65'536, 30}});
        }
    }
}

}  // namespace
}  // namespace zanur

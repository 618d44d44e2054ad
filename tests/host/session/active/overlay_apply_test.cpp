// The controller's remote pointer, strokes and local input block on the host's own screen:
// which messages reach the local overlay, what the end of a session and a change of control
// undo, and the host's overlay over the simulated desktop's blocker and overlay windows.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "fixtures/eventually.hpp"
#include "host/input/context.hpp"
#include "host/input/platform_overlay.hpp"
#include "host/net/duplex_support.hpp"
#include "host/session/active/active_support.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/overlay_apply.hpp"
#include "host/session/active/phase_support.hpp"
#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/overlay/state.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/local.hpp"
#include "vexo/channel/records.hpp"

namespace zanur {
namespace {

using End = zanur::host::core::SessionEndReason;

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;
using Calls = std::vector<std::string>;

// Keeps every call in order, as text; safe to read from the test thread while a session runs.
class RecordingOverlay final : public host::input::LocalOverlay {
public:
    void set_pointer(std::optional<host::input::OverlayPointer> p) override {
        if (!p || p->kind == 0) return note("pointer off");
        std::ostringstream o;
        o << "pointer " << int(p->kind) << ' ' << p->x << ' ' << p->y;
        note(o.str());
    }
    void add_drawing(host::input::DrawingOwner, const host::input::OverlayDrawing& d) override {
        std::ostringstream o;
        o << "draw " << int(d.kind) << " s" << int(d.extra) << ' ' << d.x1 << ' ' << d.y1 << ' ' << d.x2 << ' ' << d.y2;
        note(o.str());
    }
    void clear_drawings(host::input::DrawingOwner) override { note("clear"); }
    void set_input_blocked(bool on) override {
        blocked_ = on;
        note(on ? "block on" : "block off");
    }
    bool can_block_input() override { return true; }
    bool is_input_blocked() override { return blocked_; }
    bool has_overlay() override { return true; }

    Calls calls() const {
        std::lock_guard g(m_);
        return calls_;
    }
    // Waits until `call` has been made; bounded.
    bool wait_for(const std::string& call, std::chrono::milliseconds limit = 5s) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, limit, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
    }

private:
    void note(std::string c) {
        std::lock_guard g(m_);
        calls_.push_back(std::move(c));
        cv_.notify_all();
    }
    mutable std::mutex m_;
    std::condition_variable cv_;
    Calls calls_;
    bool blocked_ = false;
};


const Bytes POINTER_ON = test::message_of(21, R"({"on":true,"s":0,"x":0.25,"y":0.75})");
const Bytes POINTER_OFF = test::message_of(21, R"({"on":false,"s":0})");
const Bytes ADD = test::message_of(22, R"({"op":"add","s":0,"k":"circle","p":[0.1,0.2,0.3,0.4]})");
const Bytes CLEAR = test::message_of(22, R"({"op":"clear"})");
const Bytes BLOCK = test::message_of(23, R"({"block":true,"black":false})");
const Bytes UNBLOCK = test::message_of(23, R"({"block":false,"black":false})");

// An active session (connection 9) whose host has a recording local overlay.
struct OverlaySession {
    std::shared_ptr<RecordingOverlay> overlay = std::make_shared<RecordingOverlay>();
    test::ActiveFixture f;

    explicit OverlaySession(host::context::EngineConfig config = {}, bool input_ext = true) : f(std::move(config)) {
        f.kit.context->settings.features.input_ext = input_ext;
        f.kit.context->services.input = host::input::make_input_context(nullptr, overlay);
    }
    void run(const Bytes& m) { EXPECT_EQ(host::session::active::dispatch_message(*f.s, m, std::chrono::steady_clock::now()), host::session::active::DispatchOutcome::Continue); }
    void control(std::optional<host::core::ConnectionId> owner, bool exclusive = true) {
        f.kit.control->send(host::context::ControlView{owner, std::nullopt, exclusive});
    }
};

TEST(OverlayApply, GatesDecideWhatReachesTheLocalOverlay) {
    struct Case {
        std::string name;
        std::function<void(OverlaySession&)> prepare;
        Bytes message;
        Calls expected;
    };
    host::context::EngineConfig view_only;
    view_only.view_only = true;
    const std::vector<Case> cases = {
        {"pointer shown", {}, POINTER_ON, {"pointer 1 0.25 0.75"}},
        {"pointer hidden", {}, POINTER_OFF, {"pointer off"}},
        {"pointer past the last screen", {}, test::message_of(21, R"({"on":true,"s":1,"x":0.5,"y":0.5})"), {}},
        {"stroke with its tool and screen", {}, ADD, {"draw 1 s0 0.1 0.2 0.3 0.4"}},
        {"stroke past the last screen", {}, test::message_of(22, R"({"op":"add","s":3,"k":"arrow","p":[0,0,1,1]})"), {}},
        {"clear", {}, CLEAR, {"clear"}},
        {"block", {}, BLOCK, {"block on"}},
        {"black screen blocks too", {}, test::message_of(23, R"({"block":false,"black":true})"), {"block on"}},
        {"unblock", {}, UNBLOCK, {"block off"}},
        {"undecodable", {}, test::message_of(21, R"({"on":true})"), {}},
        {"block while another participant holds control", [](OverlaySession& o) { o.control(4); }, BLOCK, {}},
        {"block by the holder of control", [](OverlaySession& o) { o.control(9); }, BLOCK, {"block on"}},
        {"block with control not exclusive", [](OverlaySession& o) { o.control(4, false); }, BLOCK, {"block on"}},
        // Suspended remote input hides nothing new on the screen but still blocks.
        {"pointer while input is suspended", [](OverlaySession& o) { o.f.kit.context->services.input->suspended = true; },
         POINTER_ON, {}},
        {"block while input is suspended", [](OverlaySession& o) { o.f.kit.context->services.input->suspended = true; }, BLOCK,
         {"block on"}},
    };
    for (const auto& c : cases) {
        OverlaySession o;
        if (c.prepare) c.prepare(o);
        o.run(c.message);
        EXPECT_EQ(o.overlay->calls(), c.expected) << c.name;
    }
    // The switch off and view-only mode.
    OverlaySession off({}, false);
    for (const auto& m : {POINTER_ON, ADD, CLEAR, BLOCK}) off.run(m);
    EXPECT_TRUE(off.overlay->calls().empty());
    OverlaySession viewer(view_only);
    viewer.run(BLOCK);
    viewer.run(POINTER_ON);
    EXPECT_EQ(viewer.overlay->calls(), (Calls{"pointer 1 0.25 0.75"}));
}

TEST(OverlayApply, AHundredStrokesPerClear) {
    OverlaySession o;
    auto strokes = [&] {
        const auto calls = o.overlay->calls();
        return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("draw", 0) == 0; });
    };
    for (int i = 0; i < 99; ++i) o.run(ADD);
    EXPECT_EQ(strokes(), 99);
    o.run(ADD);  // the 100th
    EXPECT_EQ(strokes(), 100);
    o.run(ADD);  // the 101st
    EXPECT_EQ(strokes(), 100);
    o.run(CLEAR);
    o.run(ADD);
    EXPECT_EQ(strokes(), 101);
}

TEST(OverlayApply, TheEndUndoesOnlyWhatTheSessionLeftBehind) {
    struct Case {
        std::string name;
        std::vector<Bytes> messages;
        Calls undo;
    };
    const std::vector<Case> cases = {
        {"nothing shown", {}, {}},
        {"everything", {POINTER_ON, ADD, BLOCK}, {"block off", "pointer off", "clear"}},
        {"already undone by the controller", {POINTER_ON, ADD, BLOCK, POINTER_OFF, CLEAR, UNBLOCK}, {}},
        {"strokes only", {ADD, ADD}, {"clear"}},
    };
    for (const auto& c : cases) {
        OverlaySession o;
        for (const auto& m : c.messages) o.run(m);
        const auto before = o.overlay->calls().size();
        host::session::active::restore_overlay(*o.f.s);
        const auto calls = o.overlay->calls();
        EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.undo) << c.name;
        // Undone once: a second end has nothing left to do.
        host::session::active::restore_overlay(*o.f.s);
        EXPECT_EQ(o.overlay->calls().size(), calls.size()) << c.name;
    }
}

TEST(OverlayApply, WithoutALocalOverlayMessagesAreStillCounted) {
    test::ActiveFixture f;
    f.kit.context->settings.features.input_ext = true;
    f.kit.context->services.input = host::input::make_input_context(nullptr, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host::session::active::dispatch_message(*f.s, ADD, std::chrono::steady_clock::now()), host::session::active::DispatchOutcome::Continue);
    EXPECT_EQ(f.s->drawings, 3u);
    host::session::active::restore_overlay(*f.s);
    EXPECT_EQ(f.s->drawings, 0u);
}

struct LivePhase {
    Runtime rt;
    OverlaySession o;
    std::optional<test::DuplexEnd> end;
    std::future<host::core::SessionEndReason> done;

    LivePhase() {
        auto [transport, e] = test::make_duplex(rt.context().get_executor());
        end.emplace(std::move(e));
        std::shared_ptr<host::net::ByteTransport> t(std::move(transport));
        done = asio::co_spawn(asio::make_strand(rt.context().get_executor()), test::run_active_phase(o.f.s, t, o.f.orders.second),
                              asio::use_future);
    }
    void send(const Bytes& plain) {
        Bytes frame;
        ASSERT_TRUE(vexo::channel::seal_record(o.f.keys.controller, plain, frame));
        end->send(frame);
    }
    host::core::SessionEndReason reason() {
        if (done.wait_for(5s) != std::future_status::ready) throw std::runtime_error("the phase did not end");
        return done.get();
    }
};

TEST(OverlayApply, ASessionThatEndsWithoutUndoingLeavesNothingBehind) {
    LivePhase p;
    p.send(POINTER_ON);
    p.send(ADD);
    p.send(BLOCK);
    ASSERT_TRUE(p.o.overlay->wait_for("block on"));
    // The connection drops without the controller lifting anything.
    p.end->close();
    EXPECT_EQ(p.reason(), End::ConnectionLost);
    EXPECT_EQ(p.o.overlay->calls(), (Calls{"pointer 1 0.25 0.75", "draw 1 s0 0.1 0.2 0.3 0.4", "block on", "block off",
                                           "pointer off", "clear"}));
}

TEST(OverlayApply, LosingControlLiftsTheBlockButKeepsThePointer) {
    LivePhase p;
    p.send(POINTER_ON);
    p.send(BLOCK);
    ASSERT_TRUE(p.o.overlay->wait_for("block on"));
    // Control stays with this session: nothing changes.
    p.o.control(9);
    // Another participant takes control.
    p.o.control(4);
    ASSERT_TRUE(p.o.overlay->wait_for("block off"));
    EXPECT_EQ(p.o.overlay->calls(), (Calls{"pointer 1 0.25 0.75", "block on", "block off"}));
    p.send(test::message_of(48, ""));
    EXPECT_EQ(p.reason(), End::ClosedByController);
    // The block was already lifted; the end only hides the pointer.
    EXPECT_EQ(p.o.overlay->calls(), (Calls{"pointer 1 0.25 0.75", "block on", "block off", "pointer off"}));
}

// The host's overlay over the simulated desktop: the blocker swallows physical input and the
// overlay thread shows and hides its window.
using zanur::test::eventually;

TEST(PlatformOverlay, SessionDrivesTheSimulatedDesktop) {
    auto desktop = std::make_shared<sim::SimDesktop>();
    auto backend = sim::open_sim_backend(desktop);
    overlay::OverlayOptions options;
    options.getenv = [](const char*) -> const char* { return nullptr; };
    auto local = host::input::make_platform_overlay(backend->new_input_blocker({}), backend->start_overlay(options));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->can_block_input());
    EXPECT_TRUE(local->has_overlay());

    test::ActiveFixture f;
    f.kit.context->settings.features.input_ext = true;
    f.kit.context->services.input = host::input::make_input_context(nullptr, local);
    auto shown = [&] { return sim::shown_windows(*desktop, "ZanurHostOverlay").size(); };
    zanur::input::KeyboardHookEvent key_a;
    key_a.vk_code = 0x41;
    using zanur::input::WM_KEYDOWN;

    EXPECT_TRUE(sim::feed_key(*desktop, WM_KEYDOWN, key_a)) << "the local keyboard works before the block";
    for (const auto& m : {POINTER_ON, BLOCK}) (void)host::session::active::dispatch_message(*f.s, m, std::chrono::steady_clock::now());
    EXPECT_TRUE(local->is_input_blocked());
    EXPECT_FALSE(sim::feed_key(*desktop, WM_KEYDOWN, key_a)) << "blocked keys never reach the desktop";
    EXPECT_TRUE(eventually([&] { return shown() == 1; }));

    host::session::active::restore_overlay(*f.s);
    EXPECT_FALSE(local->is_input_blocked());
    EXPECT_TRUE(sim::feed_key(*desktop, WM_KEYDOWN, key_a));
    EXPECT_TRUE(eventually([&] { return shown() == 0; }));
}

// Keeps the newest state the host's overlay handed to the overlay windows.
class LatestState final : public overlay::OverlayHandle {
public:
    Result<void, std::string> update(const overlay::OverlayState& state) override {
        std::lock_guard g(m_);
        latest_ = state;
        return {};
    }
    // The tools of the shown strokes, in drawing order.
    std::vector<int> stroke_tools() const {
        std::lock_guard g(m_);
        std::vector<int> tools;
        for (const auto& s : latest_.strokes) tools.push_back(s.kind);
        return tools;
    }

private:
    mutable std::mutex m_;
    overlay::OverlayState latest_;
};

TEST(PlatformOverlay, EachSessionClearsOnlyItsOwnStrokes) {
    auto windows = std::make_unique<LatestState>();
    const LatestState& shown = *windows;
    auto local = host::input::make_platform_overlay(nullptr, std::move(windows));
    auto input = host::input::make_input_context(nullptr, local);
    test::ActiveFixture a, b;
    for (auto* f : {&a, &b}) {
        f->kit.context->settings.features.input_ext = true;
        f->kit.context->services.input = input;
    }
    b.s->connection = 4;
    // Session a draws circles, session b arrows.
    const Bytes ARROW = test::message_of(22, R"({"op":"add","s":0,"k":"arrow","p":[0,0,1,1]})");
    auto run = [](test::ActiveFixture& f, const Bytes& m) {
        EXPECT_EQ(host::session::active::dispatch_message(*f.s, m, f.s->time->now()), host::session::active::DispatchOutcome::Continue);
    };
    run(a, ADD);
    run(b, ARROW);
    run(a, ADD);
    ASSERT_EQ(shown.stroke_tools(), (std::vector<int>{overlay::TOOL_CIRCLE, overlay::TOOL_ARROW, overlay::TOOL_CIRCLE}));

    run(a, CLEAR);
    EXPECT_EQ(shown.stroke_tools(), (std::vector<int>{overlay::TOOL_ARROW})) << "a's clear keeps b's stroke";
    run(a, ADD);
    host::session::active::restore_overlay(*b.s);
    EXPECT_EQ(shown.stroke_tools(), (std::vector<int>{overlay::TOOL_CIRCLE})) << "b's end keeps a's stroke";
}

TEST(OverlayApply, ASessionDestroyedWithoutItsEndLeavesNothingBehind) {
    OverlaySession o;
    o.run(POINTER_ON);
    o.run(ADD);
    o.run(BLOCK);
    ASSERT_EQ(o.f.s.use_count(), 1);
    o.f.s.reset();  // never ran its end step
    EXPECT_EQ(o.overlay->calls(), (Calls{"pointer 1 0.25 0.75", "draw 1 s0 0.1 0.2 0.3 0.4", "block on", "block off",
                                         "pointer off", "clear"}));
}

TEST(PlatformOverlay, NoneWithoutBlockerAndOverlay) {
    EXPECT_FALSE(host::input::make_platform_overlay(nullptr, nullptr));
}

}  // namespace
}  // namespace zanur

// Controller input through the shared input record: what reaches the injector, how the
// activity clock is stamped, and how local activity is told apart from injected input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/engine/activity.hpp"
#include "host/input/context.hpp"

#include <boost/asio/io_context.hpp>

namespace zanur::host::input {
namespace {

using namespace std::chrono_literals;
namespace msg = vexo::messages;

struct Calls {
    std::vector<std::string> log;
    std::vector<zanur::input::PointerInput> pointers;
    std::optional<platform::PlatformError> fail;
    Result<bool, platform::PlatformError> special = true;
    bool local_system = false;
};

struct RecordingInjector final : zanur::input::InputInjector {
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    Result<void, platform::PlatformError> outcome() {
        if (calls->fail) return err(*calls->fail);
        return {};
    }
    Result<void, platform::PlatformError> move_pointer(const zanur::input::PointerInput& p) override {
        calls->pointers.push_back(p);
        calls->log.push_back("pointer");
        return outcome();
    }
    Result<void, platform::PlatformError> scroll(double dx, double dy) override {
        calls->log.push_back("scroll " + std::to_string(int(dx)) + " " + std::to_string(int(dy)));
        return outcome();
    }
    Result<void, platform::PlatformError> key(std::uint64_t id, bool down) override {
        calls->log.push_back("key " + std::to_string(id) + (down ? " down" : " up"));
        return outcome();
    }
    Result<void, platform::PlatformError> type_text(std::string_view) override { return {}; }
    Result<bool, platform::PlatformError> special_action(zanur::input::SpecialKey k) override {
        calls->log.push_back("special " + std::to_string(int(k)));
        return calls->special;
    }
    bool runs_as_local_system() override { return calls->local_system; }
    void release_all() override {}
    std::unique_ptr<zanur::input::TextFocusProbe> new_text_focus_probe() override { return nullptr; }
};

struct FakeOverlay final : LocalOverlay {
    bool blocker = true, drawing = false, blocked = false;
    int asked = 0;
    void set_pointer(std::optional<OverlayPointer>) override {}
    void add_drawing(DrawingOwner, const OverlayDrawing&) override {}
    void clear_drawings(DrawingOwner) override {}
    void set_input_blocked(bool on) override { blocked = on; }
    bool can_block_input() override { return blocker; }
    bool is_input_blocked() override {
        ++asked;
        return blocked;
    }
    bool has_overlay() override { return drawing; }
};

struct Fixture {
    std::shared_ptr<Calls> calls;
    std::shared_ptr<InputContext> context;
    explicit Fixture(std::shared_ptr<LocalOverlay> overlay = nullptr, bool local_system = false) {
        auto injector = std::make_unique<RecordingInjector>();
        calls = injector->calls;
        calls->local_system = local_system;
        context = make_input_context(std::move(injector), std::move(overlay));
    }
};

msg::InputEvent pointer(std::uint8_t screen, std::uint8_t button = 0) {
    return msg::PointerInput{msg::PointerAction::Down, button, screen, 0.25, 0.75};
}

TEST(InjectEvent, PointerEventsOnlyForListedScreens) {
    struct Case {
        std::size_t listed;
        std::uint8_t screen;
        bool injected;
    };
    const Case cases[] = {
        {2, 3, false}, {2, 1, true}, {0, 0, true}, {0, 1, false}, {20, 15, true}, {16, 15, true}, {1, 1, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto r = inject_event(*f.context, pointer(c.screen), screen_count(c.listed));
        EXPECT_TRUE(r) << c.listed << " " << int(c.screen);
        EXPECT_EQ(f.calls->pointers.size(), c.injected ? 1u : 0u) << c.listed << " " << int(c.screen);
        // A dropped pointer event still counts as the host's own input.
        std::lock_guard g(f.context->activity_lock);
        EXPECT_TRUE(f.context->last_injected);
    }
    EXPECT_EQ(screen_count(20), 16u);
}

TEST(InjectEvent, PointerArgumentsAndButtons) {
    const std::pair<std::uint8_t, zanur::input::MouseButton> buttons[] = {
        {0, zanur::input::MouseButton::Left},   {1, zanur::input::MouseButton::Middle}, {2, zanur::input::MouseButton::Right}, {3, zanur::input::MouseButton::Left},
        {4, zanur::input::MouseButton::Left},   {7, zanur::input::MouseButton::Left},
    };
    for (auto [received, expected] : buttons) {
        Fixture f;
        ASSERT_TRUE(inject_event(*f.context, pointer(1, received), 2));
        ASSERT_EQ(f.calls->pointers.size(), 1u);
        const auto& p = f.calls->pointers[0];
        EXPECT_EQ(p.button, expected) << int(received);
        EXPECT_EQ(p.action, zanur::input::PointerAction::Down);
        EXPECT_EQ(p.screen, 1u);
        EXPECT_EQ(p.x, 0.25);
        EXPECT_EQ(p.y, 0.75);
    }
}

TEST(InjectEvent, ScrollKeySpecialAndOverlayKinds) {
    Fixture f;
    ASSERT_TRUE(inject_event(*f.context, msg::ScrollInput{3, -2}, 1));
    ASSERT_TRUE(inject_event(*f.context, msg::KeyInput{true, 65}, 1));
    f.calls->special = false;  // not done still counts as a success
    ASSERT_TRUE(inject_event(*f.context, msg::SpecialInput{msg::SpecialKey::Restart}, 1));
    EXPECT_EQ(f.calls->log, (std::vector<std::string>{"scroll 3 -2", "key 65 down", "special 4"}));

    // Overlay kinds are no input: nothing injected, nothing stamped.
    Fixture g;
    ASSERT_TRUE(inject_event(*g.context, msg::LocalBlock{true, false}, 1));
    ASSERT_TRUE(inject_event(*g.context, msg::DrawClear{}, 1));
    EXPECT_TRUE(g.calls->log.empty());
    std::lock_guard l(g.context->activity_lock);
    EXPECT_FALSE(g.context->last_injected);
}

TEST(InjectEvent, ErrorsComeBackUnchangedAndStillStamp) {
    Fixture f;
    f.calls->fail = platform::PlatformError::injection_failed("refus");
    const auto before = std::chrono::steady_clock::now();
    auto r = inject_event(*f.context, msg::KeyInput{false, 13}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *f.calls->fail);
    std::lock_guard g(f.context->activity_lock);
    ASSERT_TRUE(f.context->last_injected);
    EXPECT_GE(*f.context->last_injected, before);
}

TEST(InjectEvent, SuspendedSkipsEverything) {
    Fixture f;
    f.context->suspended = true;
    EXPECT_TRUE(inject_event(*f.context, msg::KeyInput{true, 65}, 1));
    auto s = inject_special(*f.context, zanur::input::SpecialKey::CtrlAltDel);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s.value());  // reported as done: the controller gets no "not done" answer
    EXPECT_TRUE(f.calls->log.empty());
}

TEST(InjectSpecial, NotDoneAndErrors) {
    Fixture f;
    f.calls->special = false;
    auto r = inject_special(*f.context, zanur::input::SpecialKey::RestartSafeMode);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r.value());
    f.calls->special = err(platform::PlatformError::unsupported());
    auto e = inject_special(*f.context, zanur::input::SpecialKey::CtrlAltDel);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), platform::PlatformError::unsupported());
    EXPECT_EQ(f.calls->log, (std::vector<std::string>{"special 5", "special 0"}));
}

TEST(NewProbeState, FlagsFromOverlayAndInjector) {
    Fixture bare;
    EXPECT_FALSE(bare.context->overlay_present);
    EXPECT_FALSE(bare.context->can_block_input);
    EXPECT_FALSE(bare.context->can_draw);
    EXPECT_FALSE(bare.context->can_ctrl_alt_del);

    auto overlay = std::make_shared<FakeOverlay>();
    overlay->blocker = false;
    overlay->drawing = true;
    Fixture full(overlay, true);
    EXPECT_TRUE(full.context->overlay_present);
    EXPECT_FALSE(full.context->can_block_input);
    EXPECT_TRUE(full.context->can_draw);
    EXPECT_TRUE(full.context->can_ctrl_alt_del);
}

TEST(ActivitySample, EchoWindowAfterInjection) {
    Fixture f;
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    {
        std::lock_guard g(f.context->activity_lock);
        f.context->last_injected = t0;
    }
    EXPECT_FALSE(engine::sample_activity(*f.context, 0ms, t0 + 50ms));   // the echo of the injection
    EXPECT_TRUE(engine::sample_activity(*f.context, 0ms, t0 + 70ms));    // the local user
    EXPECT_FALSE(engine::sample_activity(*f.context, 30ms, t0 + 100ms));  // the same instant, once only
}

TEST(ActivitySample, BlockedInputIsNoActivityAndOverlayAskedOnlyWhenItCanBlock) {
    auto blocking = std::make_shared<FakeOverlay>();
    blocking->blocked = true;
    Fixture f(blocking);
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    EXPECT_FALSE(engine::sample_activity(*f.context, 0ms, t0));
    EXPECT_EQ(blocking->asked, 1);
    blocking->blocked = false;
    EXPECT_TRUE(engine::sample_activity(*f.context, 0ms, t0 + 10ms));

    auto no_blocker = std::make_shared<FakeOverlay>();
    no_blocker->blocker = false;
    Fixture g(no_blocker);
    EXPECT_TRUE(engine::sample_activity(*g.context, 0ms, t0));
    EXPECT_EQ(no_blocker->asked, 0);
}

}  // namespace
}  // namespace zanur::host::input

namespace zanur::host::engine {
namespace {

struct ZeroIdle final : context::ActivityProbe {
    std::optional<std::chrono::milliseconds> idle_time() override { return std::chrono::milliseconds(0); }
};

TEST(ActivityProbeStart, OffStartsNothingAndDefaultNeedsTheDesktopProbe) {
    boost::asio::io_context io;
    auto [tx, rx] = mpsc<core::EngineCommand>::unbounded();
    using Mode = context::LocalActivity::Mode;
    const auto off = start_activity_probe(context::LocalActivity{Mode::Off, {}, {}}, std::make_shared<ZeroIdle>(),
                           io.get_executor(), {}, tx.downgrade());
    EXPECT_FALSE(off);
    const auto no_probe =
        start_activity_probe(context::LocalActivity{Mode::Default, {}, {}}, nullptr, io.get_executor(), {}, tx.downgrade());
    EXPECT_FALSE(no_probe);
    const auto started = start_activity_probe(context::LocalActivity{Mode::Default, {}, {}}, std::make_shared<ZeroIdle>(),
                               io.get_executor(), {}, tx.downgrade());
    ASSERT_TRUE(started);
    // Without an engine to sample for, the task ends by itself.
    io.run_for(std::chrono::seconds(2));
    EXPECT_TRUE(started->finished());
}

}  // namespace
}  // namespace zanur::host::engine

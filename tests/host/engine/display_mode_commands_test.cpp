// Display modes asked for on the host itself (engine commands 26 and 27) through the engine's
// guard: provisional changes put back on the tick after 10 s unless kept, refusals reported to
// the window, the flag that keeps controllers out, and the restore when the session closes.
#include <gtest/gtest.h>

#include "host/engine/command_loop.hpp"
#include "host/engine/display_workers.hpp"
#include "host/engine/engine_state_fixture.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using namespace host::engine;
using namespace host::core;
using test::EngineUnderTest;
using test::of_kind;

struct GuardScreen final : display_mode::DisplayModeInterface {
    display_mode::ModeSetting current{1920, 1080, 60};
    std::vector<std::string> sets;
    Result<display_mode::ModeSetting, std::string> current_mode() override { return current; }
    Result<void, std::string> set_mode(const display_mode::ModeSetting& m) override {
        sets.push_back(display_mode::fmt_mode(m));
        current = m;
        return {};
    }
};

struct Guarded {
    EngineUnderTest e;
    std::shared_ptr<GuardScreen> screen = std::make_shared<GuardScreen>();
    std::shared_ptr<test::StepClock> clock = std::make_shared<test::StepClock>();
    Guarded() { e.state().display_mode_guard.emplace(10s, screen, clock); }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& n : of_kind<event::Notice>(e.events())) out.push_back(n.text);
        return out;
    }
    bool local_flag() { return e.state().display_flags.mode_changed->load(); }
};

TEST(LocalDisplayMode, AChangeIsPutBackOnTheTickUnlessKept) {
    Guarded g;
    g.e.command(command::SetDisplayMode{1280, 720, 60});
    EXPECT_TRUE(g.notices().empty());
    EXPECT_TRUE(g.local_flag());
    // A second change while the first waits for its revert is refused.
    g.e.command(command::SetDisplayMode{1024, 768, 60});
    EXPECT_EQ(g.notices(), (std::vector<std::string>{"mode refusé : 1024x768@60"}));
    g.clock->advance(10s);
    on_tick(g.e.state(), 1, g.e.now());
    EXPECT_EQ(g.notices(), (std::vector<std::string>{"retour automatique au mode précédent"}));
    EXPECT_EQ(g.screen->sets, (std::vector<std::string>{"1280x720@60", "1920x1080@60"}));
    // Back to the first mode, but the one from before the first change is still remembered.
    EXPECT_TRUE(g.local_flag());

    g.e.command(command::SetDisplayMode{1024, 768, 60});
    g.e.command(command::KeepDisplayMode{});
    g.clock->advance(20s);
    on_tick(g.e.state(), 2, g.e.now());
    EXPECT_EQ(g.screen->current, (display_mode::ModeSetting{1024, 768, 60}));
    // The session closes: the original mode comes back and controllers may change it again.
    restore_local_display_mode(g.e.state());
    EXPECT_EQ(g.screen->current, (display_mode::ModeSetting{1920, 1080, 60}));
    EXPECT_FALSE(g.local_flag());
}

TEST(LocalDisplayMode, AControllersModeKeepsTheHostOut) {
    Guarded g;
    g.e.state().display_flags.controller_changed->store(true);
    g.e.command(command::SetDisplayMode{1280, 720, 60});
    EXPECT_EQ(g.notices(), (std::vector<std::string>{"résolution déjà changée par le contrôleur"}));
    EXPECT_TRUE(g.screen->sets.empty());
    // The mode already in use changes nothing and is not reported.
    g.e.state().display_flags.controller_changed->store(false);
    g.e.command(command::SetDisplayMode{1920, 1080, 60});
    EXPECT_TRUE(g.notices().empty());
    EXPECT_FALSE(g.local_flag());
}

}  // namespace
}  // namespace zanur

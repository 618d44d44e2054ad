// Virtual display control over the simulated driver and layout: the control records byte for
// byte, adding with and without replacing the physical monitors, and every failure's text.
#include <gtest/gtest.h>

#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/display/virtual_display.hpp"

namespace zanur::display {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Fixture {
    std::shared_ptr<sim::SimVirtualDisplays> sim = std::make_shared<sim::SimVirtualDisplays>();
    std::chrono::steady_clock::time_point clock{};
    Fixture() {
        // Two physical monitors side by side on adapter 0x1000.
        sim->database.modes = {{0, 0}, {1920, 0}};
        sim->database.paths = {{0x1000, 0, 1, true, 0u, std::nullopt}, {0x1000, 0, 2, true, 1u, std::nullopt}};
        sim->layout = sim->database;
    }
    std::unique_ptr<display::VirtualDisplayControl> make() {
        display::Platform p = sim::virtual_display_platform(sim);
        // Time passes only when the control waits.
        p.now = [this] { return clock; };
        p.sleep = [this](std::chrono::milliseconds d) { clock += d; };
        return display::new_virtual_display(std::move(p));
    }
};

TEST(VirtualDisplay, WithoutADriverNothingIsAddedAndEveryPathCounts) {
    Fixture f;
    f.sim->installed = false;
    auto c = f.make();
    EXPECT_FALSE(c->probe());
    EXPECT_EQ(c->count_physical(), 2u);
    auto r = c->add({1920, 1080, 60, false});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "non pris en charge : pilote d'écrans virtuels absent");
    EXPECT_EQ(c->remove(3).error().kind, VirtualDisplayErrorKind::Unsupported);
    // No handle was kept: each use tries to open the driver again.
    EXPECT_EQ(f.sim->opens, 4u);
}

TEST(VirtualDisplay, ProbeNeedsVersionOneAndReady) {
    for (auto [version, ready, ok] : {std::tuple{1u, 1u, true}, std::tuple{1u, 0u, false}, std::tuple{2u, 1u, false}}) {
        Fixture f;
        f.sim->version = version;
        f.sim->ready = ready;
        EXPECT_EQ(f.make()->probe(), ok);
    }
}

TEST(VirtualDisplay, AddAndRemoveSendTheDriverItsRecords) {
    Fixture f;
    auto c = f.make();
    auto id = c->add({2560, 1440, 75, false});
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_EQ(*id, 1u);
    EXPECT_EQ(c->count_physical(), 2u);  // the virtual adapter's path does not count
    ASSERT_TRUE(c->remove(*id).ok());
    ASSERT_TRUE(c->remove(77).ok());  // an id it never added still goes to the driver
    c->remove_all(false);
    const std::vector<sim::SimDriverRequest>& log = f.sim->requests;
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].code, 0x22A004u);
    EXPECT_EQ(log[0].input, (Bytes{1, 0, 0, 0, 0x00, 0x0A, 0, 0, 0xA0, 0x05, 0, 0, 75, 0, 0, 0, 0x92, 0x10, 0, 0}));
    EXPECT_EQ(log[1].code, 0x222000u);
    EXPECT_TRUE(log[1].input.empty());
    EXPECT_EQ(log[2].code, 0x22A008u);
    EXPECT_EQ(log[2].input, (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(log[3].input, (Bytes{1, 0, 0, 0, 77, 0, 0, 0}));
    EXPECT_EQ(log[4].code, 0x22A00Cu);
    EXPECT_EQ(log[4].input, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    // Without replace the layout is never touched.
    EXPECT_TRUE(f.sim->applied.empty());
    EXPECT_EQ(f.sim->database_restores, 0u);
    EXPECT_EQ(f.sim->opens, 1u);
}

TEST(VirtualDisplay, ReplacingLeavesOnlyTheVirtualMonitorUntilItIsRemoved) {
    Fixture f;
    auto c = f.make();
    auto id = c->add({1920, 1080, 60, true});
    ASSERT_TRUE(id.ok()) << id.error().text();
    ASSERT_EQ(f.sim->applied.size(), 1u);
    const Layout& sent = f.sim->applied[0];
    ASSERT_EQ(sent.paths.size(), 3u);
    EXPECT_FALSE(sent.paths[0].active);
    EXPECT_FALSE(sent.paths[0].source_mode);
    EXPECT_FALSE(sent.paths[1].active);
    EXPECT_TRUE(sent.paths[2].active);
    EXPECT_EQ(sent.modes[*sent.paths[2].source_mode], (display::SourceMode{0, 0}));
    EXPECT_EQ(f.sim->layout.paths.size(), 1u);
    EXPECT_EQ(c->count_physical(), 0u);

    ASSERT_TRUE(c->remove(*id).ok());
    EXPECT_EQ(f.sim->database_restores, 1u);
    EXPECT_EQ(f.sim->layout, f.sim->database);

    // Dropping the object puts the kept layout back when a replacing display is still listed.
    ASSERT_TRUE(c->add({1920, 1080, 60, true}).ok());
    c.reset();
    EXPECT_EQ(f.sim->database_restores, 2u);
}

TEST(VirtualDisplay, FailuresNameTheirReasonAndLeaveNoDisplayBehind) {
    {
        Fixture f;
        f.sim->add_failure = "Le périphérique n'est pas prêt. (0x80070015)";
        EXPECT_EQ(f.make()->add({1920, 1080, 60, false}).error().text(),
                  "échec : ajout refusé : Le périphérique n'est pas prêt. (0x80070015)");
    }
    {
        Fixture f;
        f.sim->remove_failure = "Paramètre incorrect. (0x80070057)";
        auto c = f.make();
        EXPECT_EQ(c->remove(5).error().text(), "échec : retrait refusé : Paramètre incorrect. (0x80070057)");
    }
    struct Case {
        bool appear;
        std::int32_t apply;
        const char* text;
    };
    for (const Case k : {Case{false, 0, "échec : écrans physiques non remplacés : écran virtuel absent de la disposition"},
                         Case{true, -2, "échec : écrans physiques non remplacés : SetDisplayConfig : -2"}}) {
        Fixture f;
        f.sim->targets_appear = k.appear;
        f.sim->apply_result = k.apply;
        auto c = f.make();
        auto r = c->add({1920, 1080, 60, true});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), k.text);
        // The display was removed again.
        EXPECT_EQ(f.sim->requests.back().code, display::CODE_REMOVE);
        EXPECT_TRUE(f.sim->targets.empty());
        EXPECT_EQ(f.sim->layout.paths, f.sim->database.paths);
    }
    // A monitor that never shows up: without replace the add still succeeds, after the wait.
    Fixture f;
    f.sim->targets_appear = false;
    auto c = f.make();
    ASSERT_TRUE(c->add({1920, 1080, 60, false}).ok());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(f.clock.time_since_epoch()).count(), 5000);
    Fixture g;
    g.sim->layout_unreadable = true;
    EXPECT_EQ(g.make()->add({1920, 1080, 60, true}).error().text(),
              "échec : écrans physiques non remplacés : disposition illisible");
    EXPECT_FALSE(g.make()->count_physical());
}

TEST(VirtualDisplay, TheSimulatedBackendBuildsIt) {
    auto backend = sim::open_sim_backend(std::make_shared<sim::SimDesktop>());
    auto c = backend->new_virtual_display();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->probe());
}

}  // namespace
}  // namespace zanur::display

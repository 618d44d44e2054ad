// The privacy shield on the simulated desktop: windows over every monitor kept out of the
// capture, texts, keep-awake, hooks, the escape combination, display changes and failures.
#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/overlay/privacy_shield.hpp"
#include "platform/sim/local_objects.hpp"
#include "local_test_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace zanur::platform {
namespace {

using testing::eventually;

const std::string TITLE = "Maintenance en cours — ne pas éteindre l'ordinateur";
const std::string SUBTITLE = "Ctrl + Alt + Échap : réafficher l'écran";

constexpr std::uint32_t ES_CONTINUOUS = 0x80000000u;
constexpr std::uint32_t ES_AWAKE = 0x80000003u;  // with the display and the system required

input::KeyboardHookEvent key(std::uint32_t vk) {
    input::KeyboardHookEvent e;
    e.vk_code = vk;
    return e;
}

class ShieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        overlay::shield_stopped_flag() = false;
        desktop = std::make_shared<sim::SimDesktop>();
        {
            std::lock_guard g(desktop->lock);
            sim::SimMonitor left;
            left.record = {-1280, 0, 0, 1024, 0x10002, "\\\\.\\DISPLAY2", false};
            left.bgra = sim::SimDesktop::pattern(1280, 1024, 3);
            desktop->monitors.push_back(std::move(left));
        }
        backend = sim::open_sim_backend(desktop);
    }

    overlay::ShieldOptions options() {
        overlay::ShieldOptions o;
        o.flags = &flags;
        return o;
    }

    template <class F>
    auto with(F f) {
        std::lock_guard g(desktop->lock);
        return f(desktop->local);
    }

    std::vector<sim::SimWindow> shields() { return sim::shown_windows(*desktop, "ZanurPrivacyShield"); }

    // Nothing left behind by a hidden or failed shield.
    void expect_clean() {
        EXPECT_TRUE(with([](sim::SimLocal& l) { return l.windows.empty(); }));
        EXPECT_TRUE(with([](sim::SimLocal& l) { return l.hooks.empty(); }));
        EXPECT_EQ(with([](sim::SimLocal& l) { return l.execution_state; }), ES_CONTINUOUS);
        EXPECT_FALSE(flags.shield_active);
        EXPECT_FALSE(flags.shield_blocks_input);
    }

    input::HookFlags flags;
    std::shared_ptr<sim::SimDesktop> desktop;
    std::shared_ptr<Backend> backend;
};

TEST_F(ShieldTest, CoversEveryMonitorForTheLocalUserOnly) {
    auto shield = backend->new_privacy_shield(options());
    ASSERT_TRUE(shield);
    ASSERT_TRUE(shield->show(TITLE, SUBTITLE, false));

    const auto windows = shields();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].left, 0);
    EXPECT_EQ(windows[0].width, 1920);
    EXPECT_EQ(windows[1].left, -1280);
    EXPECT_EQ(windows[1].height, 1024);
    for (const auto& w : windows) {
        EXPECT_TRUE(w.opaque && w.excluded_from_capture);
        EXPECT_EQ(w.ex_style, 0x080800A8u);
        EXPECT_EQ(w.painted_title, TITLE);
        EXPECT_EQ(w.painted_subtitle, SUBTITLE);
    }
    EXPECT_EQ(with([](sim::SimLocal& l) { return l.execution_state; }), ES_AWAKE);
    EXPECT_EQ(with([](sim::SimLocal& l) { return l.hooks.size(); }), 2u);
    EXPECT_TRUE(flags.shield_active);

    // The person in front of the host sees black; the capture still sees the desktop.
    for (std::size_t m = 0; m < 2; ++m) {
        const auto local = sim::composed_view(*desktop, m, false);
        EXPECT_TRUE(std::all_of(local.begin(), local.end(), [i = 0](std::uint8_t b) mutable {
            return (i++ % 4 == 3) || b == 0;
        }));
        EXPECT_EQ(sim::composed_view(*desktop, m, true), with([&](sim::SimLocal&) { return desktop->monitors[m].bgra; }));
    }

    shield->hide();
    expect_clean();
    EXPECT_FALSE(shield->take_stopped()) << "a hide command is not the shield stopping by itself";
}

TEST_F(ShieldTest, SecondShowRepaintsTheSameWindows) {
    auto shield = backend->new_privacy_shield(options());
    ASSERT_TRUE(shield->show(TITLE, SUBTITLE, false));
    ASSERT_TRUE(shield->show("Autre titre", "Autre ligne", true));
    const auto windows = shields();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(with([](sim::SimLocal& l) { return l.windows_created; }), 2u) << "no window recreated";
    for (const auto& w : windows) {
        EXPECT_EQ(w.painted_title, "Autre titre");
        EXPECT_EQ(w.painted_subtitle, "Autre ligne");
        EXPECT_GE(w.paints, 2u);
    }
    EXPECT_TRUE(flags.shield_blocks_input) << "the blocking choice is replaced too";
    EXPECT_EQ(with([](sim::SimLocal& l) { return l.hooks.size(); }), 2u) << "no second hook pair";
}

TEST_F(ShieldTest, LocalInputWithAndWithoutBlocking) {
    auto shield = backend->new_privacy_shield(options());
    ASSERT_TRUE(shield->show(TITLE, SUBTITLE, false));
    input::MouseHookEvent click;
    EXPECT_TRUE(sim::feed_key(*desktop, input::WM_KEYDOWN, key(0x41)));
    EXPECT_TRUE(sim::feed_mouse(*desktop, input::WM_LBUTTONDOWN, click));
    ASSERT_TRUE(shield->show(TITLE, SUBTITLE, true));
    EXPECT_FALSE(sim::feed_key(*desktop, input::WM_KEYDOWN, key(0x41)));
    EXPECT_FALSE(sim::feed_mouse(*desktop, input::WM_LBUTTONDOWN, click));
    shield->hide();
    EXPECT_TRUE(sim::feed_key(*desktop, input::WM_KEYDOWN, key(0x41)));
}

TEST_F(ShieldTest, EscapeCombinationEndsTheShieldLocally) {
    for (bool block : {false, true}) {
        auto shield = backend->new_privacy_shield(options());
        ASSERT_TRUE(shield->show(TITLE, SUBTITLE, block));
        sim::feed_key(*desktop, input::WM_KEYDOWN, key(input::VK_LCONTROL));
        sim::feed_key(*desktop, input::WM_SYSKEYDOWN, key(input::VK_RMENU));
        EXPECT_FALSE(sim::feed_key(*desktop, input::WM_SYSKEYDOWN, key(input::VK_ESCAPE)));
        ASSERT_TRUE(eventually([&] { return with([](sim::SimLocal& l) { return l.windows.empty(); }); })) << block;
        ASSERT_TRUE(eventually([&] { return overlay::shield_stopped_flag().load(); }));
        expect_clean();
        EXPECT_TRUE(shield->take_stopped());
        EXPECT_FALSE(shield->take_stopped()) << "answered once";
        sim::feed_key(*desktop, input::WM_KEYUP, key(input::VK_LCONTROL));
        sim::feed_key(*desktop, input::WM_KEYUP, key(input::VK_RMENU));
    }
}

TEST_F(ShieldTest, DisplayChangeRebuildsTheWindows) {
    auto shield = backend->new_privacy_shield(options());
    ASSERT_TRUE(shield->show(TITLE, SUBTITLE, false));
    with([&](sim::SimLocal&) {
        desktop->monitors[1].record.left = -1024;
        desktop->monitors[1].record.bottom = 768;
        return 0;
    });
    sim::display_changed(*desktop);
    ASSERT_TRUE(eventually([&] {
        const auto w = shields();
        return w.size() == 2 && w[1].left == -1024 && w[1].width == 1024 && w[1].height == 768;
    }));
    EXPECT_EQ(with([](sim::SimLocal& l) { return l.windows_created; }), 4u);
    EXPECT_FALSE(shield->take_stopped());

    // A rebuild that fails ends the shield as if the user had.
    with([&](sim::SimLocal& l) {
        l.window_creations_fail = 1;
        desktop->monitors[1].record.left = -800;
        return 0;
    });
    sim::display_changed(*desktop);
    ASSERT_TRUE(eventually([&] { return overlay::shield_stopped_flag().load(); }));
    expect_clean();

    // While hidden, display changes do nothing.
    sim::display_changed(*desktop);
    ASSERT_TRUE(shield->take_stopped());
    shield->hide();
    EXPECT_EQ(with([](sim::SimLocal& l) { return l.windows_created; }), 4u);
}

TEST_F(ShieldTest, FailuresLeaveNothingBehind) {
    struct Case {
        std::function<void(sim::SimLocal&)> arrange;
        std::string text;
    };
    const Case cases[] = {
        {[](sim::SimLocal& l) { l.capture_exclusion_supported = false; },
         "exclusion de la capture impossible (Windows 10 2004 requis)"},
        {[](sim::SimLocal& l) { l.window_creations_allowed = 1; },  // the second monitor's fails
         "création de la fenêtre impossible : Ressources système insuffisantes pour terminer le service demandé. "
         "(0x000005AA)"},
        {[](sim::SimLocal& l) { l.keyboard_hook_fails = true; },
         "crochet clavier impossible : Accès refusé. (0x00000005)"},
        {[](sim::SimLocal& l) { l.mouse_hook_fails = true; }, "crochet souris impossible : Accès refusé. (0x00000005)"},
    };
    for (const Case& c : cases) {
        SetUp();
        with([&](sim::SimLocal& l) { c.arrange(l); return 0; });
        auto shield = backend->new_privacy_shield(options());
        auto r = shield->show(TITLE, SUBTITLE, true);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.text);
        expect_clean();
    }
    SetUp();
    auto shield = backend->new_privacy_shield(options());
    with([&](sim::SimLocal&) {
        desktop->monitors.clear();
        return 0;
    });
    auto r = shield->show(TITLE, SUBTITLE, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "aucun moniteur à masquer");
    expect_clean();
}

TEST_F(ShieldTest, BusyThreadTimesOutAndDroppingCleansUp) {
    overlay::ShieldOptions o = options();
    o.reply_timeout = std::chrono::milliseconds(50);
    auto shield = backend->new_privacy_shield(o);
    std::unique_lock held(desktop->lock);  // the shield thread cannot reach the desktop
    auto r = shield->show(TITLE, SUBTITLE, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "délai dépassé");
    held.unlock();
    // The show still runs late, the hide that followed it undoes it.
    shield.reset();
    expect_clean();
}

TEST(PrivacyShield, NoObjectWhenTheThreadDoesNotReport) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto desktop = std::make_shared<sim::SimDesktop>();
    overlay::ShieldOptions o;
    o.start_timeout = std::chrono::milliseconds(30);
    auto shield = overlay::new_privacy_shield(
        [gate, desktop] {
            std::unique_lock lk(gate->m);
            gate->cv.wait(lk, [&] { return gate->open; });
            return sim::new_shield_windows(desktop);
        },
        [desktop] { return sim::new_hook_system(desktop); }, o);
    EXPECT_FALSE(shield);
    {
        std::lock_guard lk(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    EXPECT_TRUE(eventually([&] { return desktop.use_count() == 1; })) << "the late thread ends by itself";
    EXPECT_EQ(input::hook_flags().shield_thread.load(), 0u);
}

TEST(PrivacyShield, ShieldThreadGone) {
    // A window system whose thread ends at once is never a shield.
    EXPECT_FALSE(overlay::new_privacy_shield([] { return std::unique_ptr<overlay::ShieldWindows>(); },
                                    [] { return std::unique_ptr<input::HookSystem>(); }));
}

TEST(PrivacyShield, TextLayout) {
    // 15 % side margins; the title block centred and lifted by 20 px; the subtitle 24 px below.
    const overlay::ShieldLayout l = overlay::shield_layout({0, 0, 1920, 1080}, 54);
    EXPECT_EQ(l.title, (overlay::ShieldRect{288, 493, 1632, 547}));
    EXPECT_EQ(l.subtitle, (overlay::ShieldRect{0, 571, 1920, 611}));
    const overlay::ShieldLayout odd = overlay::shield_layout({-1280, 0, 0, 1023}, 107);
    EXPECT_EQ(odd.title, (overlay::ShieldRect{-1088, 438, -192, 545}));
}

}  // namespace
}  // namespace zanur::platform

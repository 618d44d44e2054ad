// The hook procedures over synthetic events, the hook pair's installation, and the input
// blocker on the simulated desktop.
#include "platform/backend.hpp"
#include "platform/input/blocker.hpp"
#include "platform/input/hooks.hpp"
#include "platform/input/records.hpp"
#include "platform/sim/backend.hpp"
#include "platform/sim/local_objects.hpp"
#include "platform/window/thread_queue.hpp"
#include "platform/input/injector.hpp"
#include "local_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace zanur::hooks {
namespace {

using testing::eventually;

KeyboardHookEvent key(std::uint32_t vk, std::uint32_t flags = 0, std::uint64_t extra = 0) {
    KeyboardHookEvent e;
    e.vk_code = vk;
    e.flags = flags;
    e.extra_info = extra;
    return e;
}

constexpr std::uint32_t VK_A = 0x41;

TEST(HookProcedures, KeyboardVerdictTable) {
    struct Case {
        const char* what;
        bool blocked, shield, shield_blocks;
        int code;
        std::uint32_t message;
        KeyboardHookEvent event;
        HookVerdict verdict;
    };
    const Case cases[] = {
        {"nothing active", false, false, false, HC_ACTION, WM_KEYDOWN, key(VK_A), HookVerdict::Pass},
        {"blocked", true, false, false, HC_ACTION, WM_KEYDOWN, key(VK_A), HookVerdict::Swallow},
        {"blocked, key up", true, false, false, HC_ACTION, WM_KEYUP, key(VK_A), HookVerdict::Swallow},
        {"blocked, not an action", true, false, false, 3, WM_KEYDOWN, key(VK_A), HookVerdict::Pass},
        {"blocked, our own input", true, false, false, HC_ACTION, WM_KEYDOWN,
         key(VK_A, LLKHF_INJECTED, input::OWN_INPUT_TAG), HookVerdict::Pass},
        {"blocked, another program's injection", true, false, false, HC_ACTION, WM_KEYDOWN,
         key(VK_A, LLKHF_INJECTED, 0x1234), HookVerdict::Swallow},
        {"blocked, our tag without the injected flag", true, false, false, HC_ACTION, WM_KEYDOWN,
         key(VK_A, 0, input::OWN_INPUT_TAG), HookVerdict::Swallow},
        {"blocked, modifiers too", true, false, false, HC_ACTION, WM_SYSKEYDOWN, key(VK_LMENU), HookVerdict::Swallow},
        {"shield without blocking", false, true, false, HC_ACTION, WM_KEYDOWN, key(VK_A), HookVerdict::Pass},
        {"shield that blocks", false, true, true, HC_ACTION, WM_KEYDOWN, key(VK_A), HookVerdict::Swallow},
        {"blocking request of a hidden shield", false, false, true, HC_ACTION, WM_KEYDOWN, key(VK_A), HookVerdict::Pass},
    };
    for (const Case& c : cases) {
        HookFlags f;
        f.input_blocked = c.blocked;
        f.shield_active = c.shield;
        f.shield_blocks_input = c.shield_blocks;
        EXPECT_EQ(keyboard_proc(c.code, c.message, &c.event, f), c.verdict) << c.what;
    }
    HookFlags f;
    f.input_blocked = true;
    EXPECT_EQ(keyboard_proc(HC_ACTION, WM_KEYDOWN, nullptr, f), HookVerdict::Pass) << "no event structure";
}

TEST(HookProcedures, MouseVerdictTable) {
    struct Case {
        const char* what;
        bool blocked, shield, shield_blocks;
        std::uint32_t flags;
        std::uint64_t extra;
        HookVerdict verdict;
    };
    const Case cases[] = {
        {"nothing active", false, false, false, 0, 0, HookVerdict::Pass},
        {"blocked", true, false, false, 0, 0, HookVerdict::Swallow},
        {"blocked, our own input", true, false, false, LLMHF_INJECTED, input::OWN_INPUT_TAG, HookVerdict::Pass},
        {"blocked, another injection", true, false, false, LLMHF_INJECTED, 7, HookVerdict::Swallow},
        {"shield without blocking", false, true, false, 0, 0, HookVerdict::Pass},
        {"shield that blocks", false, true, true, 0, 0, HookVerdict::Swallow},
    };
    for (const Case& c : cases) {
        HookFlags f;
        f.input_blocked = c.blocked;
        f.shield_active = c.shield;
        f.shield_blocks_input = c.shield_blocks;
        MouseHookEvent e;
        e.flags = c.flags;
        e.extra_info = c.extra;
        EXPECT_EQ(mouse_proc(HC_ACTION, WM_LBUTTONDOWN, &e, f), c.verdict) << c.what;
        EXPECT_EQ(mouse_proc(1, WM_LBUTTONDOWN, &e, f), HookVerdict::Pass) << c.what;
    }
}

// Feeds a sequence of (message, vk) and returns the verdicts.
std::vector<HookVerdict> feed(HookFlags& f, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> keys) {
    std::vector<HookVerdict> out;
    for (auto [message, vk] : keys) {
        const KeyboardHookEvent e = key(vk);
        out.push_back(keyboard_proc(HC_ACTION, message, &e, f));
    }
    return out;
}

TEST(HookProcedures, EscapeCombinationWithAnyCtrlAndAlt) {
    const std::pair<std::uint32_t, std::uint32_t> ctrls[] = {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_LCONTROL},
                                                             {WM_KEYDOWN, VK_RCONTROL}};
    const std::pair<std::uint32_t, std::uint32_t> alts[] = {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, VK_LMENU},
                                                            {WM_SYSKEYDOWN, VK_RMENU}};
    for (auto ctrl : ctrls)
        for (auto alt : alts) {
            HookFlags f;
            f.input_blocked = true;
            const auto v = feed(f, {ctrl, alt, {WM_SYSKEYDOWN, VK_ESCAPE}});
            EXPECT_EQ(v[2], HookVerdict::Swallow) << "the Esc press is swallowed";
            EXPECT_FALSE(f.input_blocked) << ctrl.second << "+" << alt.second;
            // Blocking is over: the next key passes.
            EXPECT_EQ(feed(f, {{WM_KEYDOWN, VK_A}})[0], HookVerdict::Pass);
        }
}

TEST(HookProcedures, EscapeNeedsBothModifiersHeldAndEscLast) {
    HookFlags f;
    f.input_blocked = true;
    feed(f, {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_ESCAPE}});
    EXPECT_TRUE(f.input_blocked) << "Ctrl+Esc is not the combination";
    feed(f, {{WM_KEYDOWN, VK_MENU}, {WM_KEYUP, VK_CONTROL}, {WM_KEYDOWN, VK_ESCAPE}});
    EXPECT_TRUE(f.input_blocked) << "Ctrl was released";
    feed(f, {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYUP, VK_ESCAPE}});
    EXPECT_TRUE(f.input_blocked) << "an Esc release does not count";
    // Our own injected Ctrl does not count as the local user's.
    HookFlags g;
    g.input_blocked = true;
    const KeyboardHookEvent own_ctrl = key(VK_CONTROL, LLKHF_INJECTED, input::OWN_INPUT_TAG);
    keyboard_proc(HC_ACTION, WM_KEYDOWN, &own_ctrl, g);
    feed(g, {{WM_KEYDOWN, VK_MENU}, {WM_KEYDOWN, VK_ESCAPE}});
    EXPECT_TRUE(g.input_blocked);
}

TEST(HookProcedures, EscapeWhileNothingIsActivePassesUntouched) {
    HookFlags f;
    const auto v = feed(f, {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_MENU}, {WM_KEYDOWN, VK_ESCAPE}});
    for (HookVerdict x : v) EXPECT_EQ(x, HookVerdict::Pass);
    EXPECT_FALSE(f.ctrl_down) << "nothing is tracked while nothing is active";
}

TEST(HookProcedures, EscapeTakesTheShieldDownAndTellsItsThread) {
    platform::ThreadQueue shield_queue;
    HookFlags f;
    f.shield_active = true;
    f.shield_thread = shield_queue.id();
    const auto v = feed(f, {{WM_KEYDOWN, VK_LCONTROL}, {WM_KEYDOWN, VK_A}, {WM_SYSKEYDOWN, VK_LMENU},
                            {WM_SYSKEYDOWN, VK_ESCAPE}});
    EXPECT_EQ(v[1], HookVerdict::Pass) << "a shield that does not block lets keys through";
    EXPECT_EQ(v[3], HookVerdict::Swallow);
    EXPECT_FALSE(f.shield_active);
    EXPECT_EQ(shield_queue.take(), platform::MSG_PRIVATE2);
    EXPECT_EQ(shield_queue.take(), std::nullopt);
}

// Hooks that fail on demand and count what is installed.
class FakeHooks : public HookSystem {
public:
    bool keyboard_fails = false, mouse_fails = false, unhook_fails = false;
    int installed = 0;
    Result<std::uint64_t, std::string> set_hook(HookKind kind, HookFlags&) override {
        if ((kind == HookKind::Keyboard && keyboard_fails) || (kind == HookKind::Mouse && mouse_fails))
            return err(std::string("Accès refusé."));
        ++installed;
        return std::uint64_t(static_cast<int>(kind));
    }
    Result<void, std::string> unhook(std::uint64_t) override {
        --installed;
        if (unhook_fails) return err(std::string("Handle non valide."));
        return {};
    }
};

TEST(HookInstallation, FailuresAndTheirTexts) {
    {
        FakeHooks sys;
        sys.keyboard_fails = true;
        HookSet set;
        HookFlags f;
        auto r = install_input_hooks(sys, set, f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "crochet clavier impossible : Accès refusé.");
        EXPECT_EQ(sys.installed, 0) << "the mouse hook is not attempted";
    }
    {
        FakeHooks sys;
        sys.mouse_fails = true;
        HookSet set;
        HookFlags f;
        auto r = install_input_hooks(sys, set, f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "crochet souris impossible : Accès refusé.");
        EXPECT_TRUE(set.keyboard && !set.mouse);
        ASSERT_TRUE(remove_input_hooks(sys, set));
        EXPECT_EQ(sys.installed, 0);
        EXPECT_FALSE(set.keyboard);
    }
    {
        // Installing resets the tracked modifiers; a set that is complete installs nothing more.
        FakeHooks sys;
        HookSet set;
        HookFlags f;
        f.ctrl_down = f.alt_down = true;
        ASSERT_TRUE(install_input_hooks(sys, set, f));
        EXPECT_FALSE(f.ctrl_down || f.alt_down);
        ASSERT_TRUE(install_input_hooks(sys, set, f));
        EXPECT_EQ(sys.installed, 2);
        sys.unhook_fails = true;
        auto r = remove_input_hooks(sys, set);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Handle non valide.");
        EXPECT_FALSE(set.keyboard || set.mouse) << "both are marked absent anyway";
    }
}

class InputBlockerTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_shared<sim::SimDesktop>();
        backend = sim::open_sim_backend(desktop);
    }
    std::size_t hook_count() {
        std::lock_guard g(desktop->lock);
        return desktop->local.hooks.size();
    }
    platform::InputBlockerOptions options() {
        platform::InputBlockerOptions o;
        o.flags = &flags;
        return o;
    }
    HookFlags flags;
    std::shared_ptr<sim::SimDesktop> desktop;
    std::shared_ptr<platform::Backend> backend;
};

TEST_F(InputBlockerTest, BlocksPhysicalInputButNotOurOwn) {
    auto blocker = backend->new_input_blocker(options());
    ASSERT_TRUE(blocker);
    EXPECT_FALSE(blocker->is_active());
    ASSERT_TRUE(blocker->set_blocked(true));
    EXPECT_TRUE(blocker->is_active());
    EXPECT_EQ(hook_count(), 2u);

    EXPECT_FALSE(sim::feed_key(*desktop, WM_KEYDOWN, key(VK_A)));
    MouseHookEvent click;
    EXPECT_FALSE(sim::feed_mouse(*desktop, WM_LBUTTONDOWN, click));

    // What the injector sends carries our tag: the system delivers it injected, and it passes.
    auto injector = backend->new_injector();
    ASSERT_TRUE(injector->type_text("a"));
    std::vector<input::InputRecord> sent;
    {
        std::lock_guard g(desktop->lock);
        sent = desktop->sent_records;
    }
    ASSERT_FALSE(sent.empty());
    for (const input::InputRecord& r : sent) {
        const KeyboardHookEvent e = key(r.vk, LLKHF_INJECTED, input::OWN_INPUT_TAG);
        EXPECT_TRUE(sim::feed_key(*desktop, r.key_up() ? WM_KEYUP : WM_KEYDOWN, e));
    }
    // The same keys injected by another program are swallowed.
    EXPECT_FALSE(sim::feed_key(*desktop, WM_KEYDOWN, key(VK_A, LLKHF_INJECTED, 0xDEAD)));
}

TEST_F(InputBlockerTest, OneThreadAndTheEscapeCombination) {
    auto blocker = backend->new_input_blocker(options());
    ASSERT_TRUE(blocker->set_blocked(true));
    ASSERT_TRUE(blocker->set_blocked(true));
    EXPECT_EQ(hook_count(), 2u) << "a second request starts no second thread";

    EXPECT_FALSE(sim::feed_key(*desktop, WM_KEYDOWN, key(VK_RCONTROL)));
    EXPECT_FALSE(sim::feed_key(*desktop, WM_SYSKEYDOWN, key(VK_RMENU)));
    EXPECT_FALSE(sim::feed_key(*desktop, WM_SYSKEYDOWN, key(VK_ESCAPE)));
    EXPECT_FALSE(blocker->is_active());
    EXPECT_TRUE(sim::feed_key(*desktop, WM_KEYDOWN, key(VK_A)));
    EXPECT_EQ(hook_count(), 2u) << "the thread lives on until it is stopped";

    // Blocking again only sets the flag.
    ASSERT_TRUE(blocker->set_blocked(true));
    EXPECT_TRUE(blocker->is_active());
    ASSERT_TRUE(blocker->set_blocked(false));
    EXPECT_FALSE(blocker->is_active());
    EXPECT_EQ(hook_count(), 0u) << "stopping the thread removes its hooks";
    EXPECT_TRUE(sim::feed_key(*desktop, WM_KEYDOWN, key(VK_A)));
    ASSERT_TRUE(blocker->set_blocked(false)) << "unblocking without a thread succeeds";
}

TEST_F(InputBlockerTest, DroppingStopsBlocking) {
    auto blocker = backend->new_input_blocker(options());
    ASSERT_TRUE(blocker->set_blocked(true));
    blocker.reset();
    EXPECT_FALSE(flags.input_blocked);
    EXPECT_EQ(hook_count(), 0u);
}

TEST_F(InputBlockerTest, HookFailuresReachTheCaller) {
    {
        std::lock_guard g(desktop->lock);
        desktop->local.mouse_hook_fails = true;
    }
    auto blocker = backend->new_input_blocker(options());
    auto r = blocker->set_blocked(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "crochet souris impossible : Accès refusé. (0x00000005)");
    EXPECT_FALSE(blocker->is_active());
    EXPECT_FALSE(flags.input_blocked);
    EXPECT_EQ(hook_count(), 0u) << "the keyboard hook installed before is removed";
}

TEST(InputBlocker, ThreadThatNeverReportsTimesOutAndEndsLater) {
    static HookFlags flags;  // outlives the abandoned thread
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<bool> hooks_made{false};
    };
    auto gate = std::make_shared<Gate>();
    auto desktop = std::make_shared<sim::SimDesktop>();
    platform::InputBlockerOptions o;
    o.flags = &flags;
    o.start_timeout = std::chrono::milliseconds(50);
    auto blocker = platform::new_input_blocker(
        [gate, desktop]() -> std::unique_ptr<HookSystem> {
            std::unique_lock lk(gate->m);
            gate->cv.wait(lk, [&] { return gate->open; });
            gate->hooks_made = true;
            return sim::new_hook_system(desktop);
        },
        o);
    auto r = blocker->set_blocked(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "crochets d'entrées : délai dépassé");
    EXPECT_FALSE(blocker->is_active());
    {
        std::lock_guard lk(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    // The late thread installs nothing that stays: it finds nobody waiting and ends.
    ASSERT_TRUE(testing::eventually([&] { return gate->hooks_made.load(); }));
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard g(desktop->lock);
        return desktop->local.hooks.empty();
    }));
    EXPECT_FALSE(flags.input_blocked);
}

}  // namespace
}  // namespace zanur::hooks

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

namespace zanur::input {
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
        {"nothing active", false, false, false, input::HC_ACTION, input::WM_KEYDOWN, key(VK_A), HookVerdict::Pass},
        {"blocked", true, false, false, input::HC_ACTION, input::WM_KEYDOWN, key(VK_A), HookVerdict::Swallow},
        {"blocked, key up", true, false, false, input::HC_ACTION, input::WM_KEYUP, key(VK_A), HookVerdict::Swallow},
        {"blocked, not an action", true, false, false, 3, input::WM_KEYDOWN, key(VK_A), HookVerdict::Pass},
        {"blocked, our own input", true, false, false, input::HC_ACTION, input::WM_KEYDOWN,
         key(VK_A, input::LLKHF_INJECTED, input::OWN_INPUT_TAG), HookVerdict::Pass},
        {"blocked, another program's injection", true, false, false, HC_ACTION, WM_KEYDOWN,
         key(VK_A, input::LLKHF_INJECTED, 0x1234), HookVerdict::Swallow},
        {"blocked, our tag without the injected flag", true, false, false, HC_ACTION, WM_KEYDOWN,
         key(VK_A, 0, input::OWN_INPUT_TAG), HookVerdict::Swallow},
        {"blocked, modifiers too", true, false, false, HC_ACTION, input::WM_SYSKEYDOWN, key(input::VK_LMENU), HookVerdict::Swallow},
        {"shield without blocking", false, true, false, HC_ACTION, WM_KEYDOWN, key(VK_A), HookVerdict::Pass},
        {"shield that blocks", false, true, true, HC_ACTION, WM_KEYDOWN, key(VK_A), HookVerdict::Swallow},
        {"blocking request of a hidden shield", false, false, true, HC_ACTION, WM_KEYDOWN, key(VK_A), HookVerdict::Pass},
    };
    for (const Case& c : cases) {
        input::HookFlags f;
        f.input_blocked = c.blocked;
        f.shield_active = c.shield;
        f.shield_blocks_input = c.shield_blocks;
        EXPECT_EQ(input::keyboard_proc(c.code, c.message, &c.event, f), c.verdict) << c.what;
    }
    input::HookFlags f;
    f.input_blocked = true;
    EXPECT_EQ(input::keyboard_proc(HC_ACTION, WM_KEYDOWN, nullptr, f), HookVerdict::Pass) << "no event structure";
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
        {"blocked, our own input", true, false, false, input::LLMHF_INJECTED, input::OWN_INPUT_TAG, HookVerdict::Pass},
        {"blocked, another injection", true, false, false, input::LLMHF_INJECTED, 7, HookVerdict::Swallow},
        {"shield without blocking", false, true, false, 0, 0, HookVerdict::Pass},
        {"shield that blocks", false, true, true, 0, 0, HookVerdict::Swallow},
    };
    for (const Case& c : cases) {
        input::HookFlags f;
        f.input_blocked = c.blocked;
        f.shield_active = c.shield;
        f.shield_blocks_input = c.shield_blocks;
        input::MouseHookEvent e;
        e.flags = c.flags;
        e.extra_info = c.extra;
        EXPECT_EQ(input::mouse_proc(input::HC_ACTION, input::WM_LBUTTONDOWN, &e, f), c.verdict) << c.what;
        EXPECT_EQ(input::mouse_proc(1, input::WM_LBUTTONDOWN, &e, f), HookVerdict::Pass) << c.what;
    }
}

// Feeds a sequence of (message, vk) and returns the verdicts.
std::vector<input::HookVerdict> feed(input::HookFlags& f, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> keys) {
    std::vector<input::HookVerdict> out;
    for (auto [message, vk] : keys) {
        const KeyboardHookEvent e = key(vk);
        out.push_back(keyboard_proc(input::HC_ACTION, message, &e, f));
    }
    return out;
}

TEST(HookProcedures, EscapeCombinationWithAnyCtrlAndAlt) {
    const std::pair<std::uint32_t, std::uint32_t> ctrls[] = {{input::WM_KEYDOWN, input::VK_CONTROL}, {input::WM_KEYDOWN, input::VK_LCONTROL},
                                                             {input::WM_KEYDOWN, input::VK_RCONTROL}};
    const std::pair<std::uint32_t, std::uint32_t> alts[] = {{input::WM_SYSKEYDOWN, input::VK_MENU}, {input::WM_SYSKEYDOWN, input::VK_LMENU},
                                                            {input::WM_SYSKEYDOWN, input::VK_RMENU}};
    for (auto ctrl : ctrls)
        for (auto alt : alts) {
            input::HookFlags f;
            f.input_blocked = true;
            const auto v = feed(f, {ctrl, alt, {input::WM_SYSKEYDOWN, input::VK_ESCAPE}});
            EXPECT_EQ(v[2], HookVerdict::Swallow) << "the Esc press is swallowed";
            EXPECT_FALSE(f.input_blocked) << ctrl.second << "+" << alt.second;
            // Blocking is over: the next key passes.
            EXPECT_EQ(feed(f, {{input::WM_KEYDOWN, VK_A}})[0], HookVerdict::Pass);
        }
}

TEST(HookProcedures, EscapeNeedsBothModifiersHeldAndEscLast) {
    input::HookFlags f;
    f.input_blocked = true;
    feed(f, {{input::WM_KEYDOWN, input::VK_CONTROL}, {input::WM_KEYDOWN, input::VK_ESCAPE}});
    EXPECT_TRUE(f.input_blocked) << "Ctrl+Esc is not the combination";
    feed(f, {{input::WM_KEYDOWN, input::VK_MENU}, {input::WM_KEYUP, input::VK_CONTROL}, {input::WM_KEYDOWN, input::VK_ESCAPE}});
    EXPECT_TRUE(f.input_blocked) << "Ctrl was released";
    feed(f, {{input::WM_KEYDOWN, input::VK_CONTROL}, {input::WM_KEYUP, input::VK_ESCAPE}});
    EXPECT_TRUE(f.input_blocked) << "an Esc release does not count";
    // Our own injected Ctrl does not count as the local user's.
    input::HookFlags g;
    g.input_blocked = true;
    const KeyboardHookEvent own_ctrl = key(VK_CONTROL, LLKHF_INJECTED, input::OWN_INPUT_TAG);
    input::keyboard_proc(input::HC_ACTION, input::WM_KEYDOWN, &own_ctrl, g);
    feed(g, {{WM_KEYDOWN, input::VK_MENU}, {WM_KEYDOWN, input::VK_ESCAPE}});
    EXPECT_TRUE(g.input_blocked);
}

TEST(HookProcedures, EscapeWhileNothingIsActivePassesUntouched) {
    input::HookFlags f;
    const auto v = feed(f, {{input::WM_KEYDOWN, input::VK_CONTROL}, {input::WM_KEYDOWN, input::VK_MENU}, {input::WM_KEYDOWN, input::VK_ESCAPE}});
    for (input::HookVerdict x : v) EXPECT_EQ(x, input::HookVerdict::Pass);
    EXPECT_FALSE(f.ctrl_down) << "nothing is tracked while nothing is active";
}

TEST(HookProcedures, EscapeTakesTheShieldDownAndTellsItsThread) {
    window::ThreadQueue shield_queue;
    input::HookFlags f;
    f.shield_active = true;
    f.shield_thread = shield_queue.id();
    const auto v = feed(f, {{input::WM_KEYDOWN, input::VK_LCONTROL}, {input::WM_KEYDOWN, VK_A}, {input::WM_SYSKEYDOWN, input::VK_LMENU},
                            {input::WM_SYSKEYDOWN, input::VK_ESCAPE}});
    EXPECT_EQ(v[1], HookVerdict::Pass) << "a shield that does not block lets keys through";
    EXPECT_EQ(v[3], HookVerdict::Swallow);
    EXPECT_FALSE(f.shield_active);
    EXPECT_EQ(shield_queue.take(), window::MSG_PRIVATE2);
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
        input::HookSet set;
        input::HookFlags f;
        auto r = input::install_input_hooks(sys, set, f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "crochet clavier impossible : Accès refusé.");
        EXPECT_EQ(sys.installed, 0) << "the mouse hook is not attempted";
    }
    {
        FakeHooks sys;
        sys.mouse_fails = true;
        input::HookSet set;
        input::HookFlags f;
        auto r = input::install_input_hooks(sys, set, f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "crochet souris impossible : Accès refusé.");
        EXPECT_TRUE(set.keyboard && !set.mouse);
        ASSERT_TRUE(input::remove_input_hooks(sys, set));
        EXPECT_EQ(sys.installed, 0);
        EXPECT_FALSE(set.keyboard);
    }
    {
        // Installing resets the tracked modifiers; a set that is complete installs nothing more.
        FakeHooks sys;
        input::HookSet set;
        input::HookFlags f;
        f.ctrl_down = f.alt_down = true;
        ASSERT_TRUE(input::install_input_hooks(sys, set, f));
        EXPECT_FALSE(f.ctrl_down || f.alt_down);
        ASSERT_TRUE(input::install_input_hooks(sys, set, f));
        EXPECT_EQ(sys.installed, 2);
        sys.unhook_fails = true;
        auto r = input::remove_input_hooks(sys, set);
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
    input::InputBlockerOptions options() {
        input::InputBlockerOptions o;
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

    EXPECT_FALSE(sim::feed_key(*desktop, input::WM_KEYDOWN, key(VK_A)));
    input::MouseHookEvent click;
    EXPECT_FALSE(sim::feed_mouse(*desktop, input::WM_LBUTTONDOWN, click));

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
        EXPECT_TRUE(sim::feed_key(*desktop, r.key_up() ? input::WM_KEYUP : input::WM_KEYDOWN, e));
    }
    // The same keys injected by another program are swallowed.
    EXPECT_FALSE(sim::feed_key(*desktop, input::WM_KEYDOWN, key(VK_A, input::LLKHF_INJECTED, 0xDEAD)));
}

TEST_F(InputBlockerTest, OneThreadAndTheEscapeCombination) {
    auto blocker = backend->new_input_blocker(options());
    ASSERT_TRUE(blocker->set_blocked(true));
    ASSERT_TRUE(blocker->set_blocked(true));
    EXPECT_EQ(hook_count(), 2u) << "a second request starts no second thread";

    EXPECT_FALSE(sim::feed_key(*desktop, input::WM_KEYDOWN, key(input::VK_RCONTROL)));
    EXPECT_FALSE(sim::feed_key(*desktop, input::WM_SYSKEYDOWN, key(input::VK_RMENU)));
    EXPECT_FALSE(sim::feed_key(*desktop, input::WM_SYSKEYDOWN, key(input::VK_ESCAPE)));
    EXPECT_FALSE(blocker->is_active());
    EXPECT_TRUE(sim::feed_key(*desktop, input::WM_KEYDOWN, key(VK_A)));
    EXPECT_EQ(hook_count(), 2u) << "the thread lives on until it is stopped";

    // Blocking again only sets the flag.
    ASSERT_TRUE(blocker->set_blocked(true));
    EXPECT_TRUE(blocker->is_active());
    ASSERT_TRUE(blocker->set_blocked(false));
    EXPECT_FALSE(blocker->is_active());
    EXPECT_EQ(hook_count(), 0u) << "stopping the thread removes its hooks";
    EXPECT_TRUE(sim::feed_key(*desktop, input::WM_KEYDOWN, key(VK_A)));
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
    input::InputBlockerOptions o;
    o.flags = &flags;
    o.start_timeout = std::chrono::milliseconds(50);
    auto blocker = input::new_input_blocker(
        [gate, desktop]() -> std::unique_ptr<input::HookSystem> {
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
}  // namespace zanur::input

#include "platform/input/hooks.hpp"

#include "platform/input/records.hpp"
#include "platform/window/thread_queue.hpp"

namespace zanur::input {

namespace {

bool is_own(std::uint32_t flags, std::uint32_t injected_bit, std::uint64_t extra_info) {
    return (flags & injected_bit) != 0 && extra_info == input::OWN_INPUT_TAG;
}

bool blocking(const HookFlags& f) {
    return f.input_blocked.load() || (f.shield_active.load() && f.shield_blocks_input.load());
}

}  // namespace

HookFlags& hook_flags() {
    static HookFlags flags;
    return flags;
}

HookVerdict keyboard_proc(int code, std::uint32_t message, const KeyboardHookEvent* event, HookFlags& f) {
    if (code != HC_ACTION || !event) return HookVerdict::Pass;
    if (!f.shield_active.load() && !f.input_blocked.load()) return HookVerdict::Pass;
    if (is_own(event->flags, LLKHF_INJECTED, event->extra_info)) return HookVerdict::Pass;

    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    switch (event->vk_code) {
        case VK_CONTROL:
        case VK_LCONTROL:
        case VK_RCONTROL: f.ctrl_down.store(down); break;
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU: f.alt_down.store(down); break;
        default: break;
    }

    // The local user's way out, whatever else blocks.
    if (down && event->vk_code == VK_ESCAPE && f.ctrl_down.load() && f.alt_down.load()) {
        if (f.shield_active.exchange(false))
            (void)window::post_thread_message(f.shield_thread.load(), window::MSG_PRIVATE2);
        f.input_blocked.store(false);
        return HookVerdict::Swallow;
    }
    return blocking(f) ? HookVerdict::Swallow : HookVerdict::Pass;
}

HookVerdict mouse_proc(int code, std::uint32_t, const MouseHookEvent* event, HookFlags& f) {
    if (code != HC_ACTION || !event) return HookVerdict::Pass;
    if (is_own(event->flags, LLMHF_INJECTED, event->extra_info)) return HookVerdict::Pass;
    return blocking(f) ? HookVerdict::Swallow : HookVerdict::Pass;
}

Result<void, std::string> install_input_hooks(HookSystem& system, HookSet& set, HookFlags& flags) {
    if (!set.keyboard) {
        // A modifier released while no hook watched would otherwise look held forever.
        flags.ctrl_down.store(false);
        flags.alt_down.store(false);
        auto h = system.set_hook(HookKind::Keyboard, flags);
        if (!h) return err("crochet clavier impossible : " + h.error());
        set.keyboard = *h;
    }
    if (!set.mouse) {
        auto h = system.set_hook(HookKind::Mouse, flags);
        if (!h) return err("crochet souris impossible : " + h.error());
        set.mouse = *h;
    }
    return {};
}

Result<void, std::string> remove_input_hooks(HookSystem& system, HookSet& set) {
    std::optional<std::string> last_error;
    for (std::optional<std::uint64_t>* slot : {&set.keyboard, &set.mouse}) {
        if (!*slot) continue;
        if (auto r = system.unhook(**slot); !r) last_error = r.error();
        slot->reset();
    }
    if (last_error) return err(*last_error);
    return {};
}

}  // namespace zanur::input

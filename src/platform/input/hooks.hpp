// Low-level input hooks: the procedures that swallow local keyboard and mouse input while the
// host blocks it (for the input blocker or the privacy shield), let the host's own injected
// input through, and give the local user the way out (Ctrl+Alt+Esc); plus the process-wide
// flags they read and the installation of a keyboard and mouse hook pair.
#pragma once

#include "common/result.hpp"
#include "platform/input/key_map.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace zanur::input {

inline constexpr int HC_ACTION = 0;

inline constexpr std::uint32_t WM_KEYDOWN = 0x100;
inline constexpr std::uint32_t WM_KEYUP = 0x101;
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x105;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x201;

inline constexpr std::uint32_t LLKHF_INJECTED = 0x10;
inline constexpr std::uint32_t LLMHF_INJECTED = 0x1;

// The virtual-key codes the escape combinations look at (VK_CONTROL, VK_MENU, VK_ESCAPE and
// their left and right forms) are the key map's.

// One keyboard event as the system hands it to a low-level keyboard hook.
struct KeyboardHookEvent {
    std::uint32_t vk_code = 0;
    std::uint32_t scan_code = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uint64_t extra_info = 0;
};

// One mouse event as the system hands it to a low-level mouse hook.
struct MouseHookEvent {
    std::int32_t x = 0, y = 0;
    std::uint32_t mouse_data = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uint64_t extra_info = 0;
};

enum class HookVerdict : std::uint8_t { Pass, Swallow };

// What the hook procedures read and write; one process-wide instance, `hook_flags()`.
struct HookFlags {
    std::atomic<bool> input_blocked{false};        // the input blocker blocks local input
    std::atomic<bool> shield_active{false};        // the privacy shield is shown
    std::atomic<bool> shield_blocks_input{false};  // the shown shield was asked to block input
    std::atomic<bool> ctrl_down{false};            // as seen in input that is not our own
    std::atomic<bool> alt_down{false};
    std::atomic<std::uint32_t> shield_thread{0};   // the shield thread's queue, 0 when none runs
};

HookFlags& hook_flags();

// The keyboard procedure: Pass hands the event on to the next hook, Swallow drops it.
HookVerdict keyboard_proc(int code, std::uint32_t message, const KeyboardHookEvent* event,
                          HookFlags& flags = hook_flags());

// The mouse procedure.
HookVerdict mouse_proc(int code, std::uint32_t message, const MouseHookEvent* event, HookFlags& flags = hook_flags());

enum class HookKind : std::uint8_t { Keyboard = 13, Mouse = 14 };

// What installing hooks needs of the system; used on the thread that owns the hooks, which
// must keep serving its queue for the hooks to run.
class HookSystem {
public:
    virtual ~HookSystem() = default;
    // Installs the procedure of `kind` reading `flags`; the error is the system's text.
    virtual Result<std::uint64_t, std::string> set_hook(HookKind kind, HookFlags& flags) = 0;
    virtual Result<void, std::string> unhook(std::uint64_t handle) = 0;
};

// The hooks one thread installed.
struct HookSet {
    std::optional<std::uint64_t> keyboard;
    std::optional<std::uint64_t> mouse;
};

// Installs whichever hook of the set is missing, keyboard first ("crochet clavier impossible : …",
// "crochet souris impossible : …").
Result<void, std::string> install_input_hooks(HookSystem& system, HookSet& set, HookFlags& flags = hook_flags());

// Removes both hooks that are present and marks them absent; the error of the last failing removal.
Result<void, std::string> remove_input_hooks(HookSystem& system, HookSet& set);

}  // namespace zanur::input

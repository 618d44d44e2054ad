// InputBlocker: ignores the host's own keyboard and mouse while the technician asks for it,
// through a hook pair owned by the thread "zanur-input-block"; Ctrl+Alt+Esc ends it locally.
#pragma once

#include "common/result.hpp"
#include "platform/input/hooks.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zanur::input {

class InputBlocker {
public:
    virtual ~InputBlocker() = default;
    // Starts blocking (the hook thread on first use) or stops it; the error is a text.
    virtual Result<void, std::string> set_blocked(bool on) = 0;
    // A hook thread runs and local input is blocked.
    virtual bool is_active() = 0;
};

struct InputBlockerOptions {
    std::chrono::milliseconds start_timeout{5000};
    input::HookFlags* flags = &input::hook_flags();
};

// `make_hooks` builds the hook system on the hook thread; nothing there fails like a hook
// that cannot be installed.
using HookSystemFactory = std::function<std::unique_ptr<input::HookSystem>()>;

std::unique_ptr<InputBlocker> new_input_blocker(HookSystemFactory make_hooks, InputBlockerOptions options = {});

}  // namespace zanur::input

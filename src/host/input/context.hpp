// InputContext: the one record through which every session's input reaches the platform's
// injector, and which tells the local user's own input apart from the input the host injected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "common/result.hpp"
#include "host/input/local_overlay.hpp"
#include "platform/input/input_injector.hpp"
#include "platform/error.hpp"
#include "vexo/messages/input.hpp"

namespace zanur::host::input {

using Instant = std::chrono::steady_clock::time_point;

struct InputContext {
    // Serialises all injections of all sessions and the overlay query of the activity sample.
    std::mutex input_lock;
    std::unique_ptr<zanur::input::InputInjector> injector;
    std::shared_ptr<LocalOverlay> overlay;

    // Taken after `input_lock` when both are held; never held while calling the injector.
    std::mutex activity_lock;
    std::optional<Instant> last_injected;
    std::optional<Instant> last_local;

    // While set, injection is skipped and reported as done.
    std::atomic<bool> suspended{false};
    bool overlay_present = false;
    bool can_block_input = false;
    bool can_draw = false;
    bool can_ctrl_alt_del = false;
};

// Injects one pointer, scroll, key or special event. Pointer events for a screen at or past
// `screen_count` are dropped without error. Overlay kinds are not input and change nothing.
Result<void, platform::PlatformError> inject_event(InputContext& context, const vexo::messages::InputEvent& event,
                                                   std::size_t screen_count);

// Runs a special action (Ctrl+Alt+Del and the others): done, not done, or the injector's error.
Result<bool, platform::PlatformError> inject_special(InputContext& context, zanur::input::SpecialKey key);

zanur::input::SpecialKey special_key(vexo::messages::SpecialKey key);

// How many screens take pointer events, counted as the capture thread counts them: the
// listed screens, at most 16, and 1 when the list is empty.
std::size_t screen_count(std::size_t listed);

}  // namespace zanur::host::input

namespace zanur::host::input {

// Builds the shared record: asks the overlay (when given) what it can do, and the injector
// whether it can send the secure attention sequence.
std::shared_ptr<InputContext> make_input_context(std::unique_ptr<zanur::input::InputInjector> injector,
                                                     std::shared_ptr<LocalOverlay> overlay);

}  // namespace zanur::host::input

// Local activity: how long ago the local user last used keyboard or mouse, and whether the
// user did something new that is not the echo of input the host injected for the controller.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace zanur::input {

using IdleTime = std::chrono::milliseconds;

// Asks the desktop for the time since its last input; owned by the local-activity task.
class IdleProbe {
public:
    virtual ~IdleProbe() = default;
    // Nothing when the desktop cannot tell.
    virtual std::optional<IdleTime> idle_time() = 0;
};

// Guarded by the owner's lock; the input workers set `last_injected` each time they inject.
struct LocalActivityTracker {
    std::optional<std::chrono::steady_clock::time_point> last_injected;
    std::optional<std::chrono::steady_clock::time_point> last_input;
};

// Input injected up to this long before a local input instant counts as its echo.
inline constexpr std::chrono::milliseconds ECHO_WINDOW{60};

// True when the input the idle time points at (now − idle) is new: later than the input last
// reported and not within 60 ms after the host's own last injection. An echo is not recorded.
bool observe_input(LocalActivityTracker& tracker, std::chrono::steady_clock::time_point now,
                   std::optional<IdleTime> idle);

}  // namespace zanur::input

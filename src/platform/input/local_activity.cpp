#include "platform/input/local_activity.hpp"

namespace zanur::input {

bool observe_input(LocalActivityTracker& tracker, std::chrono::steady_clock::time_point now,
                   std::optional<IdleTime> idle) {
    if (!idle || idle->count() < 0) return false;
    // An instant before the clock's origin cannot be compared with anything recorded.
    if (*idle > std::chrono::duration_cast<IdleTime>(now.time_since_epoch())) return false;
    const auto input = now - *idle;
    if (tracker.last_input && input <= *tracker.last_input) return false;
    if (tracker.last_injected && input <= *tracker.last_injected + ECHO_WINDOW) return false;
    tracker.last_input = input;
    return true;
}

}  // namespace zanur::input

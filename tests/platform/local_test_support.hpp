// Helpers of the tests of the host's local objects (overlay, shield, blocker): waiting for a
// condition that another thread brings about, bounded in time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zanur::testing {

// Polls `done` until it holds or `limit` passes; whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace zanur::testing

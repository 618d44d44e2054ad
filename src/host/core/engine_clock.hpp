// The engine's clock: the time since the engine started, as the engine's records, the
// lock-out, capture times and cursor times count it. Time is passed in.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/elapsed.hpp"

namespace zanur::host::core {

// An instant of the steady clock the engine and its sessions run on.
using Instant = std::chrono::steady_clock::time_point;

inline std::uint64_t engine_ms(std::chrono::steady_clock::time_point started_at,
                               std::chrono::steady_clock::time_point now) {
    return elapsed_ms(started_at, now);
}

inline std::uint64_t engine_us(std::chrono::steady_clock::time_point started_at,
                               std::chrono::steady_clock::time_point now) {
    return elapsed_us(started_at, now);
}

}  // namespace zanur::host::core

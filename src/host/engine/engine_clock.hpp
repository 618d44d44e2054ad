// The engine's clock: the time since the engine started, as the engine's records, the
// lock-out, capture times and cursor times count it. Time is passed in.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/elapsed.hpp"
#include "host/engine/engine.hpp"

namespace zanur::host::engine {

inline std::uint64_t engine_ms(const HostContext& shared, std::chrono::steady_clock::time_point now) {
    return elapsed_ms(shared.started_at, now);
}

inline std::uint64_t engine_us(const HostContext& shared, std::chrono::steady_clock::time_point now) {
    return elapsed_us(shared.started_at, now);
}

}  // namespace zanur::host::engine

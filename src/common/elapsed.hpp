// The time between two steady instants in whole milliseconds or microseconds, 0 when `to` is
// not after `from`: how the host counts "since the engine started" and "since the session
// began". The clock's nanoseconds always fit in microseconds, so nothing saturates above.
//
//   const std::uint64_t ms = zanur::elapsed_ms(started_at, now);
#pragma once

#include <chrono>
#include <cstdint>

namespace zanur {

inline std::uint64_t elapsed_us(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace zanur

// Saturating arithmetic on signed 64-bit times and durations (milliseconds).
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace zanur {

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

constexpr std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
    return r;
}

// A duration as milliseconds: whole seconds times 1000 plus nanoseconds / 1e6, saturated.
constexpr std::int64_t duration_ms(std::int64_t whole_seconds, std::int64_t nanoseconds) {
    return sat_add(sat_mul(whole_seconds, 1000), nanoseconds / 1'000'000);
}

template <class Rep, class Period>
constexpr std::int64_t duration_ms(std::chrono::duration<Rep, Period> d) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return duration_ms(static_cast<std::int64_t>(secs.count()), static_cast<std::int64_t>(nanos.count()));
}

}  // namespace zanur

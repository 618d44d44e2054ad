// Float-to-integer conversions of the rate-control code: halves round away from zero,
// results saturate at the 64-bit limits and a not-a-number becomes 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zanur::ratectl {

// Nearest signed 64-bit integer, halves away from zero.
inline std::int64_t round_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
    if (x <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(x));
}

// Signed 64-bit integer toward zero.
inline std::int64_t trunc_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
    if (x <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// Nearest unsigned 64-bit integer, halves away from zero; negative values give 0.
inline std::uint64_t round_u64(double x) {
    if (std::isnan(x) || x <= 0) return 0;
    if (x >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::round(x));
}

}  // namespace zanur::ratectl

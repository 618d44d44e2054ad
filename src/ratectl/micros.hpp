// Rate control counts time in microseconds.
#pragma once

#include <cstdint>

namespace zanur::ratectl {

inline constexpr std::int64_t kMs = 1'000;
inline constexpr std::int64_t kSecond = 1'000'000;

}  // namespace zanur::ratectl

// What the admission tests share: a start instant far from the clock's epoch and two budgets.
#pragma once

#include <chrono>

#include "admission/source_book.hpp"

namespace zanur::admission::test {

using namespace std::chrono_literals;

inline const Instant t0 = Instant{} + 1000s;
// Eight starts at once, one more each second.
inline constexpr Budget per_source{8, 1s};
// A budget of all that is never the limit.
inline constexpr Budget plenty{1e9, 1ns};

}  // namespace zanur::admission::test

// Budgets counted as token buckets: `burst` tokens when full, one more every `refill`. Pure logic:
// time comes in as a parameter.
#pragma once

#include <chrono>

namespace zanur::admission {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

struct Budget {
    double burst = 0;
    std::chrono::nanoseconds refill{0};

    bool operator==(const Budget&) const = default;
};

// Tokens are counted in floating point, refilled in fractions of the time since the last change:
// a token that is whole to the nanosecond may come out a hair short, so comparisons allow that.
inline constexpr double rounding = 1e-9;

// What a bucket that held `tokens` at `at` holds at `now`, within its burst.
double refilled(double tokens, Instant at, const Budget& budget, Instant now);

// One budget of its own (SourceBook keeps one per source besides).
class TokenBucket {
public:
    explicit TokenBucket(Budget budget) : budget_(budget), tokens_(budget.burst) {}

    double tokens(Instant now) const { return refilled(tokens_, at_, budget_, now); }
    // True when at least `n` tokens are left.
    bool holds(double n, Instant now) const { return tokens(now) >= n - rounding; }
    // One token goes; an empty bucket stays empty.
    void take(Instant now);
    const Budget& budget() const { return budget_; }

private:
    Budget budget_;
    double tokens_;
    Instant at_{};
};

}  // namespace zanur::admission

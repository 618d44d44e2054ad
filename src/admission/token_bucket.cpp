#include "admission/token_bucket.hpp"

#include <algorithm>

namespace zanur::admission {

double refilled(double tokens, Instant at, const Budget& budget, Instant now) {
    if (budget.refill.count() <= 0) return budget.burst;
    if (now <= at) return tokens;
    const double back = std::chrono::duration<double>(now - at) / std::chrono::duration<double>(budget.refill);
    return std::min(budget.burst, tokens + back);
}

void TokenBucket::take(Instant now) {
    tokens_ = std::max(0.0, tokens(now) - 1.0);
    at_ = std::max(at_, now);
}

}  // namespace zanur::admission

#include "ratectl/rate_window.hpp"

#include <algorithm>
#include <limits>

#include "common/saturating.hpp"

namespace zanur::ratectl {

void RateWindow::expire(std::int64_t now) {
    while (!entries_.empty() && sat_sub(now, entries_.front().time) > window_) entries_.pop_front();
}

void RateWindow::push(std::uint64_t value, std::int64_t now) {
    entries_.push_back({now, value});
    expire(now);
}

std::uint64_t RateWindow::sum(std::int64_t now) {
    expire(now);
    std::uint64_t total = 0;
    for (const auto& e : entries_) {
        if (__builtin_add_overflow(total, e.value, &total)) return std::numeric_limits<std::uint64_t>::max();
    }
    return total;
}

std::optional<double> RateWindow::rate(std::int64_t now) {
    expire(now);
    if (entries_.empty()) return std::nullopt;
    double total = 0;
    for (const auto& e : entries_) total += static_cast<double>(e.value);
    const std::int64_t span = std::min(std::max(sat_sub(now, entries_.front().time), std::int64_t{100'000}), window_);
    // A window the owner set to zero or less would divide by nothing.
    return total * 1e6 / static_cast<double>(std::max<std::int64_t>(span, 1));
}

}  // namespace zanur::ratectl

#include "ratectl/governor_steps.hpp"

#include <algorithm>

#include "common/saturating.hpp"

namespace zanur::ratectl {

double grown_target(const GrowthInput& g) {
    if (!g.estimate) return g.target * (1 + 0.5 * g.seconds);
    const double e = *g.estimate;
    const bool app_limit_test = !g.video || g.recent_decrease;
    if (app_limit_test && g.target >= 0.85 * e && g.rate_valid && g.send < 0.7 * g.target) {
        // The sender is not using what it has: growing the target would only overshoot later.
        return g.target;
    }
    if (g.target < 0.85 * e) return std::min(g.target * (1 + g.seconds), 0.85 * e);
    double f = 0.03;
    double step = 30'000;
    if (g.video && g.rate_valid && g.send >= 0.9 * e) {
        // A video sender already near the estimate probes gently, and not at all soon after a decrease.
        f = g.recent_decrease ? 0.0 : 0.01;
        step = g.recent_decrease ? 0.0 : 10'000;
    }
    return g.target + g.seconds * std::max(e * f, step);
}

std::optional<double> decrease_base(std::optional<double> recent_bytes, std::optional<double> peak_bytes,
                                    std::optional<double> cap, double send) {
    std::optional<double> base;
    if (peak_bytes)
        base = (recent_bytes && *recent_bytes <= *peak_bytes) ? *recent_bytes : *peak_bytes;
    else
        base = recent_bytes;
    if (base) {
        *base *= 8;
        if (cap) base = std::min(*base, *cap);
    } else if (cap && send > *cap) {
        base = *cap;
    }
    return base;
}

double decreased_target(double base, std::int64_t queue_delay, std::int64_t drain_time, bool video) {
    const double x = std::clamp(static_cast<double>(sat_add(queue_delay, drain_time)) / 1e6, 0.0, 0.35);
    double next = (0.85 - x) * base;
    if (video) next = std::max(next, std::min(0.85 * base, 500'000.0));
    return next;
}

std::uint64_t levels_to_drop(bool measured, double budget, double send, std::uint64_t room) {
    std::uint64_t k = 1;
    if (measured && budget > 0 && room >= 2 && budget < 0.75 * send) {
        k = 2;
        if (room >= 3 && budget < 0.75 * 0.75 * send) {
            k = 3;
            if (room == 4 && budget < 0.75 * 0.75 * 0.75 * send) k = 4;
        }
    }
    return k;
}

std::optional<double> climb_reference(std::optional<double> cap, std::optional<double> estimate,
                                      std::optional<double> delivery_peak) {
    if (cap) {
        if (!estimate || *estimate > *cap) return cap;
        return delivery_peak ? std::max(*estimate, std::min(*cap, *delivery_peak)) : *estimate;
    }
    if (estimate) return delivery_peak ? std::max(*estimate, *delivery_peak) : *estimate;
    return std::nullopt;
}

double learnt_overshoot(double ratio, double asked, double send, std::int64_t dt) {
    const double r = asked > 0 ? std::clamp(send / asked, 1.0, 2.0) : 1.0;
    return ratio + std::min(static_cast<double>(dt) / 2e6, 1.0) * (r - ratio);
}

}  // namespace zanur::ratectl

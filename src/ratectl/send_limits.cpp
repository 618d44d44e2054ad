#include "ratectl/send_limits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturating.hpp"
#include "ratectl/float_round.hpp"

namespace zanur::ratectl {

bool HysteresisSwitch::feed(std::int64_t now, bool sample_present, std::int64_t value, bool may_enter) {
    if (sample_present) {
        quiet_since_.reset();
        if (last_switch_ && sat_sub(now, *last_switch_) < min_interval_) return false;
        if ((!on_ && may_enter && value > enter_) || (on_ && value <= leave_)) {
            on_ = !on_;
            last_switch_ = now;
            return true;
        }
        return false;
    }
    if (!on_) {
        quiet_since_.reset();
        return false;
    }
    // No samples while on: turn off once things have been quiet long enough.
    std::int64_t quiet = 0;
    if (!quiet_since_)
        quiet_since_ = now;
    else
        quiet = sat_sub(now, *quiet_since_);
    if (quiet >= quiet_hold_ && (!last_switch_ || sat_sub(now, *last_switch_) >= min_interval_)) {
        on_ = false;
        last_switch_ = now;
        quiet_since_.reset();
        return true;
    }
    return false;
}

bool FlushLimiter::should_flush(std::int64_t now, bool queue_not_empty, std::int64_t oldest_queued,
                                std::int64_t queued_bytes, bool drain_known, std::int64_t drain_time,
                                bool key_frame_pending) const {
    if (last_flush_ && sat_sub(now, *last_flush_) < backoff_) return false;
    if (queued_bytes > max_queued_bytes_) return true;
    if (!queue_not_empty || key_frame_pending) return false;
    return drain_known && sat_sub(now, oldest_queued) > max_age_ && drain_time > max_age_;
}

void FlushLimiter::note_flush(std::int64_t now, bool with_backoff) {
    if (with_backoff) {
        if (last_flush_ && sat_sub(now, *last_flush_) < sat_mul(2, backoff_))
            backoff_ = std::min(max_backoff_, sat_mul(2, backoff_));
        else
            backoff_ = base_backoff_;
        window_start_ = now;
    }
    last_flush_ = now;
}

FlushWindow FlushLimiter::in_window(std::int64_t now) const {
    if (!window_start_) return {};
    const std::int64_t end = sat_add(*window_start_, window_length_);
    return {now < end, end};
}

std::int64_t FlushLimiter::cap_in_window(std::int64_t now, std::int64_t rate, bool active, double reference,
                                         std::int64_t floor) const {
    if (!active || !window_start_ || sat_sub(now, *window_start_) >= window_length_) return rate;
    return std::min(rate, std::max(floor, round_i64(reference * 0.5)));
}

bool FrameBurstBucket::refill(std::uint64_t changed_area, std::uint64_t screen_area) {
    if (!started_) {
        started_ = true;
        tokens_ = 8;
        used_ = 0;
        return true;
    }
    const double changed = static_cast<double>(changed_area);
    const double total = static_cast<double>(screen_area);
    if (changed < 0.005 * total) return false;
    const double share = std::min(changed / (std::max(total, 1.0) * 0.25), 1.0);
    const auto grant = static_cast<std::uint32_t>(std::ceil(share * 8));
    const std::uint32_t left = tokens_ > used_ ? tokens_ - used_ : 0;
    tokens_ = std::min<std::uint32_t>(8, left + grant);
    used_ = 0;
    return true;
}

void FrameBurstBucket::take() {
    if (used_ < std::numeric_limits<std::uint32_t>::max()) ++used_;
}

std::uint32_t FrameBurstBucket::available() const { return used_ < tokens_ ? tokens_ - used_ : 1; }

bool keep_refining(std::uint32_t count, std::span<const std::optional<double>> samples, std::uint32_t limit) {
    const bool complete = !samples.empty() && std::all_of(samples.begin(), samples.end(),
                                                          [](const std::optional<double>& s) { return s.has_value(); });
    if (!complete) return count < limit;
    if (count > 19) return false;
    const double newest = *samples.back();
    if (newest >= 46) return false;
    if (samples.size() < 4) return true;
    return newest - *samples[samples.size() - 4] >= 0.25;
}

std::pair<std::int64_t, std::int64_t> rate_pair(std::int64_t rate, std::int64_t floor, std::uint32_t n) {
    return {std::max(floor, trunc_i64(0.8 * static_cast<double>(rate) * n / 1.4)),
            std::max(floor, trunc_i64(0.4 * static_cast<double>(rate) * n / 1.4))};
}

std::optional<std::int64_t> combined_limit(std::span<const std::int64_t> values) {
    if (values.empty()) return std::nullopt;
    const std::int64_t largest = *std::max_element(values.begin(), values.end());
    std::optional<std::int64_t> smallest_positive;
    for (auto v : values)
        if (v > 0 && (!smallest_positive || v < *smallest_positive)) smallest_positive = v;
    if (!smallest_positive) return largest;
    return std::min(largest, sat_mul(2, *smallest_positive));
}

std::optional<double> percentile_95(std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    // A not-a-number would break the ordering that sort relies on: keep them last.
    std::sort(values.begin(), values.end(), [](double a, double b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    const auto index = static_cast<std::size_t>(round_u64(static_cast<double>(values.size() - 1) * 0.95));
    return values[index];
}

bool holds_greater(const std::map<std::string, std::uint64_t, std::less<>>& map, std::string_view key,
                   std::uint64_t number) {
    const auto it = map.find(key);
    return it != map.end() && it->second > number;
}

}  // namespace zanur::ratectl

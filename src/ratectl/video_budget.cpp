#include "ratectl/video_budget.hpp"

#include "ratectl/send_limits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zanur::ratectl {

std::uint32_t tokens_available(const TokenBucket& bucket) {
    return bucket.used >= bucket.tokens ? 1 : bucket.tokens - bucket.used;
}

bool refill_tokens(TokenBucket& bucket, std::uint64_t changed_area, std::uint64_t frame_area) {
    if (!bucket.initialised) {
        bucket = TokenBucket{MAX_REFINE_TOKENS, 0, true};
        return true;
    }
    if (double(changed_area) < 0.005 * double(frame_area)) return false;
    const double quarter = frame_area == 0 ? 1.0 : 0.25 * double(frame_area);
    const auto added = std::uint32_t(std::ceil(std::min(double(changed_area) / quarter, 1.0) * MAX_REFINE_TOKENS));
    const std::uint32_t left = bucket.tokens > bucket.used ? bucket.tokens - bucket.used : 0;
    bucket.tokens = std::min(MAX_REFINE_TOKENS, left + added);
    bucket.used = 0;
    return true;
}

bool may_raise(std::uint32_t count, std::span<const QualitySample> samples, std::uint32_t limit) {
    const bool all_valued =
        !samples.empty() && std::all_of(samples.begin(), samples.end(), [](const QualitySample& s) { return s.has_value; });
    if (!all_valued) return count < limit;
    const double latest = samples.back().value;
    if (count > 19 || latest >= 46.0) return false;
    if (samples.size() < 4) return true;
    return latest - samples[samples.size() - 4].value >= 0.25;
}

namespace {

std::int64_t saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(v);
}

}  // namespace

std::pair<std::int64_t, std::int64_t> vbv_pair(std::int64_t rate, std::int64_t floor, std::uint32_t frame_rate) {
    const double base = double(rate) * double(frame_rate) / 1.4;
    return {std::max(floor, saturate(0.8 * base)), std::max(floor, saturate(0.4 * base))};
}

std::optional<std::int64_t> bounded_max_i64(std::span<const std::int64_t> values) {
    // The same bound as the send limits': the largest, but at most twice the smallest positive.
    return combined_limit(values);
}

}  // namespace zanur::ratectl

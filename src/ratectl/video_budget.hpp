// The video encoder's small budgets: how often a settled picture may be re-encoded (a token
// bucket refilled by changed area), when a quality estimate still allows another pass, the two
// bitrates tried for a sharper encoder, and the bounded maximum used to merge peers' wishes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace zanur::ratectl {

struct TokenBucket {
    std::uint32_t tokens = 0;
    std::uint32_t used = 0;
    bool initialised = false;
};

inline constexpr std::uint32_t MAX_REFINE_TOKENS = 8;

// tokens − used, or 1 once every token is used.
std::uint32_t tokens_available(const TokenBucket& bucket);

// The first call fills the bucket. Later, a change below 0.5 % of the frame refills nothing;
// larger changes add tokens in proportion (a quarter of the frame or more fills it) and
// forget the used count. Returns whether the bucket was refilled.
bool refill_tokens(TokenBucket& bucket, std::uint64_t changed_area, std::uint64_t frame_area);

// One quality estimate of the encoder, or none when the encoder gives none.
struct QualitySample {
    bool has_value = false;
    double value = 0.0;
};

// Whether one more refinement pass is worth it: with estimates, while the picture still gains
// (at most 20 passes, below 46); without, while passes stay below `limit`.
bool may_raise(std::uint32_t count, std::span<const QualitySample> samples, std::uint32_t limit);

// The two candidate bitrates for a sharper encoder, higher first, never below `floor`.
std::pair<std::int64_t, std::int64_t> vbv_pair(std::int64_t rate, std::int64_t floor, std::uint32_t frame_rate);

// The largest value, but at most twice the smallest positive one; none for an empty list.
std::optional<std::int64_t> bounded_max_i64(std::span<const std::int64_t> values);

}  // namespace zanur::ratectl

#include "common/box_average.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.hpp"

namespace zanur {

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) void column_sums_avx2(const std::uint8_t* const* rows, std::uint32_t count,
                                                      std::size_t bytes, std::uint16_t* sums, std::size_t& i) {
    for (; i + 16 <= bytes; i += 16) {
        __m256i acc = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i)));
        for (std::uint32_t r = 1; r < count; ++r)
            acc = _mm256_add_epi16(acc,
                                   _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), acc);
    }
}

// The four channel sums (16 bits each) of two output pixels from their TAPS column taps.
template <int TAPS>
inline __m128i two_pixel_sums(const std::uint16_t* sums, const std::uint32_t* tap) {
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + 4 * std::size_t{tap[0]}));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + 4 * std::size_t{tap[TAPS]}));
    for (int k = 1; k < TAPS; ++k) {
        a = _mm_add_epi16(a, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + 4 * std::size_t{tap[k]})));
        b = _mm_add_epi16(b, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + 4 * std::size_t{tap[TAPS + k]})));
    }
    return _mm_unpacklo_epi64(a, b);
}

// Four output pixels a step: the sums widened to 32 bits, floor((s + bias) · m / 2^24) with
// m = ceil(2^24 / n). For n <= 256 and s + bias < 256·n that is exactly floor((s + bias) / n):
// m·n exceeds 2^24 by e < n, and (s + bias)·e < 2^24 keeps the error below 1/n.
template <int TAPS>
__attribute__((target("avx2"))) void average_avx2(const std::uint16_t* sums, const std::uint32_t* tap,
                                                  std::uint32_t width, const std::uint32_t* multiplier,
                                                  const std::uint32_t* bias, std::uint32_t or_mask, std::uint8_t* out,
                                                  std::uint32_t& next) {
    const __m256i first_two = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), last_two = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(or_mask));
    // A local index: stores through `out` could alias a referenced one and force reloads.
    std::uint32_t x = next;
    for (; x + 4 <= width; x += 4) {
        const __m256i s01 = _mm256_cvtepu16_epi32(two_pixel_sums<TAPS>(sums, tap + TAPS * std::size_t{x}));
        const __m256i s23 = _mm256_cvtepu16_epi32(two_pixel_sums<TAPS>(sums, tap + TAPS * (std::size_t{x} + 2)));
        const __m256i m = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(multiplier + x)));
        const __m256i b = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bias + x)));
        const __m256i q01 = _mm256_srli_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(s01, _mm256_permutevar8x32_epi32(b, first_two)),
                               _mm256_permutevar8x32_epi32(m, first_two)),
            24);
        const __m256i q23 = _mm256_srli_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(s23, _mm256_permutevar8x32_epi32(b, last_two)),
                               _mm256_permutevar8x32_epi32(m, last_two)),
            24);
        // Lanes: words (0, 2 | 1, 3), then bytes (0, 2, 0, 2 | 1, 3, 1, 3).
        const __m256i words = _mm256_packus_epi32(q01, q23);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m128i four = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::size_t{x}), _mm_or_si128(four, mask));
    }
    next = x;
}

// Blocks of at most 16 pixels, four output pixels a step in 16-bit lanes: floor((s + bias) · m /
// 2^16) with m = ceil(2^16 / n) is exactly floor((s + bias) / n) for n <= 16 (the error
// (s + bias)·(m·n - 2^16) / 2^16 stays below 1); a block of one pixel takes m = 0xFFFF and one
// more in its bias. No per-pixel shuffles: those cost more than the arithmetic.
template <int TAPS>
__attribute__((target("avx2"))) void average16_avx2(const std::uint16_t* sums, const std::uint32_t* tap,
                                                    std::uint32_t width, const std::uint16_t* multiplier,
                                                    const std::uint16_t* bias, std::uint32_t or_mask,
                                                    std::uint8_t* out, std::uint32_t& next) {
    const __m128i mask = _mm_set1_epi32(static_cast<int>(or_mask));
    std::uint32_t x = next;
    for (; x + 4 <= width; x += 4) {
        const __m256i s = _mm256_setr_m128i(two_pixel_sums<TAPS>(sums, tap + TAPS * std::size_t{x}),
                                            two_pixel_sums<TAPS>(sums, tap + TAPS * (std::size_t{x} + 2)));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias + 4 * std::size_t{x}));
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multiplier + 4 * std::size_t{x}));
        const __m256i q = _mm256_mulhi_epu16(_mm256_add_epi16(s, b), m);
        // Lanes: bytes (0, 1, 0, 1 | 2, 3, 2, 3).
        const __m256i bytes = _mm256_packus_epi16(q, q);
        const __m128i four = _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::size_t{x}), _mm_or_si128(four, mask));
    }
    next = x;
}
#endif

}  // namespace

BoxColumns::BoxColumns(std::vector<std::uint32_t> start, std::vector<std::uint32_t> count, std::uint32_t source_width)
    : start_(std::move(start)), count_(std::move(count)), source_width_(source_width) {
    for (const std::uint32_t c : count_) max_count_ = std::max(max_count_, c);
    if (max_count_ <= 4) {
        taps_ = max_count_;
        tap_.resize(std::size_t{taps_} * count_.size());
        for (std::size_t x = 0; x < count_.size(); ++x)
            for (std::uint32_t k = 0; k < taps_; ++k) tap_[x * taps_ + k] = k < count_[x] ? start_[x] + k : source_width_;
    }
}

const BoxColumns::Divisors& BoxColumns::divisors(std::uint32_t rows, bool rounding) {
    for (const Divisors& d : divisors_)
        if (d.rows == rows && d.rounding == rounding) return d;
    // Replaces the older of the two.
    std::swap(divisors_[0], divisors_[1]);
    Divisors& d = divisors_[0];
    std::uint32_t multiplier[box_average_max_block + 1] = {}, bias[box_average_max_block + 1] = {};
    for (std::uint32_t k = 1; k <= max_count_ && k * rows <= box_average_max_block; ++k) {
        const std::uint32_t n = k * rows;
        multiplier[k] = ((std::uint32_t{1} << 24) + n - 1) / n;
        bias[k] = rounding ? n / 2 : 0;
    }
    d.multiplier.resize(count_.size());
    d.bias.resize(count_.size());
    for (std::size_t x = 0; x < count_.size(); ++x) {
        d.multiplier[x] = multiplier[count_[x]];
        d.bias[x] = bias[count_[x]];
    }
    d.multiplier16.clear();
    d.bias16.clear();
    if (max_count_ * rows <= 16) {
        d.multiplier16.resize(4 * count_.size());
        d.bias16.resize(4 * count_.size());
        for (std::size_t x = 0; x < count_.size(); ++x) {
            const std::uint32_t n = count_[x] * rows;
            const auto m = static_cast<std::uint16_t>(n == 1 ? 0xFFFF : ((std::uint32_t{1} << 16) + n - 1) / n);
            const auto b = static_cast<std::uint16_t>((rounding ? n / 2 : 0) + (n == 1 ? 1 : 0));
            std::fill_n(d.multiplier16.begin() + 4 * x, 4, m);
            std::fill_n(d.bias16.begin() + 4 * x, 4, b);
        }
    }
    d.rows = rows;
    d.rounding = rounding;
    return d;
}

void box_column_sums(const std::uint8_t* const* rows, std::uint32_t count, std::size_t bytes, std::uint16_t* sums) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (have_avx2()) column_sums_avx2(rows, count, bytes, sums, i);
#endif
    for (; i < bytes; ++i) {
        unsigned s = 0;
        for (std::uint32_t r = 0; r < count; ++r) s += rows[r][i];
        sums[i] = static_cast<std::uint16_t>(s);
    }
}

void box_average_row(const std::uint16_t* sums, BoxColumns& c, std::uint32_t rows, bool round_half_up,
                     std::uint32_t or_mask, std::uint8_t* out) {
    const std::uint32_t width = c.width();
    const BoxColumns::Divisors& d = c.divisors(rows, round_half_up);
    const std::uint32_t* m = d.multiplier.data();
    const std::uint32_t* b = d.bias.data();
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (have_avx2() && !d.multiplier16.empty()) {
        const std::uint32_t* tap = c.tap_.data();
        const std::uint16_t *m16 = d.multiplier16.data(), *b16 = d.bias16.data();
        switch (c.taps_) {
            case 1: average16_avx2<1>(sums, tap, width, m16, b16, or_mask, out, x); break;
            case 2: average16_avx2<2>(sums, tap, width, m16, b16, or_mask, out, x); break;
            case 3: average16_avx2<3>(sums, tap, width, m16, b16, or_mask, out, x); break;
            case 4: average16_avx2<4>(sums, tap, width, m16, b16, or_mask, out, x); break;
            default: break;
        }
    } else if (have_avx2()) {
        const std::uint32_t* tap = c.tap_.data();
        switch (c.taps_) {
            case 1: average_avx2<1>(sums, tap, width, m, b, or_mask, out, x); break;
            case 2: average_avx2<2>(sums, tap, width, m, b, or_mask, out, x); break;
            case 3: average_avx2<3>(sums, tap, width, m, b, or_mask, out, x); break;
            case 4: average_avx2<4>(sums, tap, width, m, b, or_mask, out, x); break;
            default: break;
        }
    }
#endif
    for (; x < width; ++x) {
        std::uint8_t px[4];
        for (int ch = 0; ch < 4; ++ch) {
            std::uint32_t s = b[x];
            for (std::uint32_t j = 0; j < c.count_[x]; ++j) s += sums[4 * (std::size_t{c.start_[x]} + j) + ch];
            px[ch] = static_cast<std::uint8_t>((std::uint64_t{s} * m[x]) >> 24);
        }
        std::uint32_t word;
        std::memcpy(&word, px, 4);
        word |= or_mask;
        std::memcpy(out + 4 * std::size_t{x}, &word, 4);
    }
}

}  // namespace zanur

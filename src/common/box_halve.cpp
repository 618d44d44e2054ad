#include "common/box_halve.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.hpp"

namespace zanur {

namespace {

#if defined(__x86_64__)
// Eight output pixels (sixteen source pixels of each row) a step; `x` is left where it stopped.
// Each byte pair that a multiply-add sums is one channel of two neighbouring pixels.
__attribute__((target("avx2"))) void halve_avx2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o,
                                                std::uint32_t width, std::uint16_t bias, std::uint32_t or_mask,
                                                std::uint32_t& x) {
    const __m256i add = _mm256_set1_epi16(static_cast<short>(bias)), ones = _mm256_set1_epi8(1);
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(or_mask));
    const __m256i pair_up = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                             0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (; x + 8 <= width; x += 8) {
        __m256i sums[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * x + 32 * half));
            const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * x + 32 * half));
            const __m256i pa = _mm256_maddubs_epi16(_mm256_shuffle_epi8(ra, pair_up), ones);
            const __m256i pb = _mm256_maddubs_epi16(_mm256_shuffle_epi8(rb, pair_up), ones);
            sums[half] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(pa, pb), add), 2);
        }
        // Lanes hold outputs (0,1 | 4,5) and (2,3 | 6,7) after packing: put them back in order.
        const __m256i packed = _mm256_or_si256(_mm256_packus_epi16(sums[0], sums[1]), mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), _mm256_permute4x64_epi64(packed, 0xD8));
    }
}

// Four output pixels a step (SSE2 is always there).
void halve_sse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, std::uint32_t width,
                std::uint16_t bias, std::uint32_t or_mask, std::uint32_t& x) {
    const __m128i zero = _mm_setzero_si128(), add = _mm_set1_epi16(static_cast<short>(bias));
    const __m128i mask = _mm_set1_epi32(static_cast<int>(or_mask));
    for (; x + 4 <= width; x += 4) {
        __m128i sums[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * x + 16 * half));
            const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * x + 16 * half));
            const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero));
            const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero));
            const __m128i pl = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
            const __m128i ph = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
            sums[half] = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(pl, ph), add), 2);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * x),
                         _mm_or_si128(_mm_packus_epi16(sums[0], sums[1]), mask));
    }
}
#endif

}  // namespace

void halve_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, std::uint32_t width,
                std::uint16_t bias, std::uint32_t or_mask) {
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (have_avx2()) halve_avx2(a, b, o, width, bias, or_mask, x);
    halve_sse2(a, b, o, width, bias, or_mask, x);
#endif
    for (; x < width; ++x) {
        std::uint8_t px[4];
        for (int c = 0; c < 4; ++c)
            px[c] = static_cast<std::uint8_t>((a[8 * x + c] + a[8 * x + 4 + c] + b[8 * x + c] + b[8 * x + 4 + c] + bias) >> 2);
        std::uint32_t word;
        std::memcpy(&word, px, 4);
        word |= or_mask;
        std::memcpy(o + 4 * std::size_t{x}, &word, 4);
    }
}

}  // namespace zanur

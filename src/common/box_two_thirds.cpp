#include "common/box_two_thirds.hpp"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.hpp"

namespace zanur {

namespace {

#if defined(__x86_64__)
// From q0 = pixels 0..3 and q1 = pixels 3..6 of a source row: the left pixels of four outputs'
// blocks (0, 1, 3, 4) and their right pixels (1, 2, 4, 5 overlapping; 0, 2, 3, 5 split).
inline __m128i left_pixels(__m128i q0, __m128i q1) {
    return _mm_unpacklo_epi64(q0, q1);
}
template <ThirdsLayout L>
inline __m128i right_pixels(__m128i q0, __m128i q1) {
    constexpr int pick = L == ThirdsLayout::overlapping ? _MM_SHUFFLE(3, 3, 2, 1) : _MM_SHUFFLE(3, 3, 2, 0);
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(q0, pick), _mm_shuffle_epi32(q1, pick));
}

// Eight output pixels (twelve source pixels of each row) a step; `x` is left where it stopped.
// The loads reach one pixel past a step's blocks, hence the bound on the source width.
template <ThirdsLayout L>
__attribute__((target("avx2"))) void thirds_avx2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o,
                                                 std::uint32_t width, std::uint32_t source_width, std::uint16_t bias,
                                                 std::uint32_t or_mask, std::uint32_t& x) {
    const __m256i add = _mm256_set1_epi16(static_cast<short>(bias));
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(or_mask));
    for (; x + 8 <= width && 3 * std::size_t{x / 2} + 13 <= source_width; x += 8) {
        __m256i sums[2];
        for (int half = 0; half < 2; ++half) {
            const std::size_t at = 6 * std::size_t{x} + 24 * half;
            __m256i s = add;
            for (const std::uint8_t* row : {a, b}) {
                const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
                const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 12));
                s = _mm256_add_epi16(s, _mm256_cvtepu8_epi16(left_pixels(q0, q1)));
                s = _mm256_add_epi16(s, _mm256_cvtepu8_epi16(right_pixels<L>(q0, q1)));
            }
            // Lanes: outputs (0, 1 | 2, 3) of this half.
            sums[half] = _mm256_srli_epi16(s, 2);
        }
        // Packing leaves quads (0,1) (4,5) | (2,3) (6,7): put them back in order.
        const __m256i packed = _mm256_or_si256(_mm256_packus_epi16(sums[0], sums[1]), mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * std::size_t{x}), _mm256_permute4x64_epi64(packed, 0xD8));
    }
}

// Four output pixels a step (SSE2 is always there).
template <ThirdsLayout L>
void thirds_sse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, std::uint32_t width,
                 std::uint32_t source_width, std::uint16_t bias, std::uint32_t or_mask, std::uint32_t& x) {
    const __m128i zero = _mm_setzero_si128(), add = _mm_set1_epi16(static_cast<short>(bias));
    const __m128i mask = _mm_set1_epi32(static_cast<int>(or_mask));
    for (; x + 4 <= width && 3 * std::size_t{x / 2} + 7 <= source_width; x += 4) {
        const std::size_t at = 6 * std::size_t{x};
        __m128i lo = add, hi = add;
        for (const std::uint8_t* row : {a, b}) {
            const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
            const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 12));
            const __m128i l = left_pixels(q0, q1), r = right_pixels<L>(q0, q1);
            lo = _mm_add_epi16(lo, _mm_add_epi16(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero)));
            hi = _mm_add_epi16(hi, _mm_add_epi16(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero)));
        }
        const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * std::size_t{x}), _mm_or_si128(packed, mask));
    }
}
#endif

template <ThirdsLayout L>
void thirds(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, std::uint32_t width,
            std::uint32_t source_width, std::uint16_t bias, std::uint32_t or_mask) {
    std::uint32_t x = 0;
#if defined(__x86_64__)
    if (have_avx2()) thirds_avx2<L>(a, b, o, width, source_width, bias, or_mask, x);
    thirds_sse2<L>(a, b, o, width, source_width, bias, or_mask, x);
#endif
    for (; x < width; ++x) {
        const std::size_t left = 4 * (3 * std::size_t{x / 2} + (x & 1));
        const std::size_t right = left + ((x & 1) || L == ThirdsLayout::overlapping ? 4 : 0);
        std::uint8_t px[4];
        for (int c = 0; c < 4; ++c)
            px[c] = static_cast<std::uint8_t>((a[left + c] + a[right + c] + b[left + c] + b[right + c] + bias) >> 2);
        std::uint32_t word;
        std::memcpy(&word, px, 4);
        word |= or_mask;
        std::memcpy(o + 4 * std::size_t{x}, &word, 4);
    }
}

}  // namespace

void two_thirds_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, std::uint32_t width,
                     std::uint32_t source_width, ThirdsLayout layout, std::uint16_t bias, std::uint32_t or_mask) {
    if (layout == ThirdsLayout::overlapping)
        thirds<ThirdsLayout::overlapping>(top, bottom, out, width, source_width, bias, or_mask);
    else
        thirds<ThirdsLayout::split>(top, bottom, out, width, source_width, bias, or_mask);
}

}  // namespace zanur

#include "codec/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zanur::codec {
namespace {

struct Span {
    std::uint64_t begin, end;
};

std::vector<Span> covered(std::uint32_t source, std::uint32_t target) {
    std::vector<Span> out(target);
    const double ratio = double(source) / double(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        const auto b = static_cast<std::uint64_t>(std::floor(ratio * i));
        auto e = static_cast<std::uint64_t>(std::ceil(ratio * (i + 1)));
        e = e <= b ? b + 1 : std::min<std::uint64_t>(e, source);
        out[i] = {b, e};
    }
    return out;
}

// Spans of exactly k source items each, back to back.
std::uint64_t uniform_factor(const std::vector<Span>& spans) {
    const std::uint64_t k = spans[0].end - spans[0].begin;
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (spans[i].begin != k * i || spans[i].end != k * (i + 1)) return 0;
    return k;
}

// floor(s / n) as a multiply and shift; exact while s·n < 2^40 (s ≤ 255·n, n ≤ 65,536).
struct Divider {
    std::uint64_t n, m;
    explicit Divider(std::uint64_t count) : n(count), m(((std::uint64_t{1} << 40) + count - 1) / count) {}
    bool fast() const { return n <= 65'536; }
    std::uint64_t operator()(std::uint64_t s) const { return fast() ? (s * m) >> 40 : s / n; }
};

#if defined(__x86_64__)
// Eight output pixels (sixteen source pixels of two rows) per step; `x` is left where it stopped.
__attribute__((target("avx2"))) void halve_row_avx2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o,
                                                    std::uint32_t tw, std::uint32_t& x) {
    const __m256i zero = _mm256_setzero_si256();
    for (; x + 8 <= tw; x += 8) {
        __m256i sums[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * x + 32 * half));
            const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * x + 32 * half));
            const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(ra, zero), _mm256_unpacklo_epi8(rb, zero));
            const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(ra, zero), _mm256_unpackhi_epi8(rb, zero));
            const __m256i pl = _mm256_add_epi16(lo, _mm256_bsrli_epi128(lo, 8));
            const __m256i ph = _mm256_add_epi16(hi, _mm256_bsrli_epi128(hi, 8));
            sums[half] = _mm256_srli_epi16(_mm256_unpacklo_epi64(pl, ph), 2);
        }
        // Lanes hold outputs (0,1 | 4,5) and (2,3 | 6,7) after packing: put them back in order.
        const __m256i packed = _mm256_packus_epi16(sums[0], sums[1]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), _mm256_permute4x64_epi64(packed, 0xD8));
    }
}

#endif

void halve(const std::uint8_t* src, std::uint32_t width, std::uint32_t tw, std::uint32_t th, std::uint8_t* out) {
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < th; ++y) {
        const std::uint8_t* a = src + 2 * y * stride;
        const std::uint8_t* b = a + stride;
        std::uint8_t* o = out + std::size_t{y} * tw * 4;
        std::uint32_t x = 0;
#if defined(__x86_64__)
        if (have_avx2()) halve_row_avx2(a, b, o, tw, x);
#endif
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 4 <= tw; x += 4) {  // 8 source pixels per row -> 4 output pixels
            __m128i sums[2];
            for (int half = 0; half < 2; ++half) {
                const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * x + 16 * half));
                const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * x + 16 * half));
                const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero));
                const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero));
                const __m128i pl = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
                const __m128i ph = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
                sums[half] = _mm_srli_epi16(_mm_unpacklo_epi64(pl, ph), 2);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * x), _mm_packus_epi16(sums[0], sums[1]));
        }
#endif
        for (; x < tw; ++x)
            for (int c = 0; c < 4; ++c)
                o[4 * x + c] = static_cast<std::uint8_t>(
                    (a[8 * x + c] + a[8 * x + 4 + c] + b[8 * x + c] + b[8 * x + 4 + c]) >> 2);
    }
}

}  // namespace

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width) {
    const double th = std::round(double(height) * double(target_width) / double(width));
    return static_cast<std::uint32_t>(std::clamp(th, 1.0, 8192.0));
}

Result<Downscaled, vexo::VexoError> downscale_rgba_area(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t target_width) {
    const auto in_range = [](std::uint32_t v) { return v >= 1 && v <= 8192; };
    if (!in_range(width) || !in_range(height) || !in_range(target_width))
        return err(vexo::VexoError::protocol("dimensions d'image invalides"));
    if (pixels.size() != std::size_t{width} * height * 4) return err(vexo::VexoError::protocol("pixels incohérents"));

    const std::uint32_t tw = target_width;
    const std::uint32_t th = scaled_height(width, height, tw);
    Downscaled out{th, std::vector<std::uint8_t>(std::size_t{tw} * th * 4)};
    const std::vector<Span> cols = covered(width, tw), rows = covered(height, th);
    if (uniform_factor(cols) == 2 && uniform_factor(rows) == 2) {
        halve(pixels.data(), width, tw, th, out.pixels.data());
        return out;
    }

    // Column sums of the covered rows (at most 8192 × 255 per channel), then the covered columns.
    const std::size_t stride = std::size_t{width} * 4;
    std::vector<std::uint32_t> column_sums(stride);
    const bool same_columns = uniform_factor(cols) != 0;
    for (std::uint32_t y = 0; y < th; ++y) {
        const Span r = rows[y];
        std::fill(column_sums.begin(), column_sums.end(), 0);
        for (std::uint64_t sy = r.begin; sy < r.end; ++sy) {
            const std::uint8_t* src = pixels.data() + sy * stride;
            for (std::size_t i = 0; i < stride; ++i) column_sums[i] += src[i];
        }
        const std::uint64_t rows_covered = r.end - r.begin;
        std::uint8_t* o = out.pixels.data() + std::size_t{y} * tw * 4;
        if (same_columns) {
            const Divider div((cols[0].end - cols[0].begin) * rows_covered);
            for (std::uint32_t x = 0; x < tw; ++x) {
                std::uint64_t s[4] = {0, 0, 0, 0};
                for (std::uint64_t sx = cols[x].begin; sx < cols[x].end; ++sx)
                    for (int c = 0; c < 4; ++c) s[c] += column_sums[sx * 4 + c];
                for (int c = 0; c < 4; ++c) o[4 * x + c] = static_cast<std::uint8_t>(div(s[c]));
            }
            continue;
        }
        for (std::uint32_t x = 0; x < tw; ++x) {
            const Divider div((cols[x].end - cols[x].begin) * rows_covered);
            std::uint64_t s[4] = {0, 0, 0, 0};
            for (std::uint64_t sx = cols[x].begin; sx < cols[x].end; ++sx)
                for (int c = 0; c < 4; ++c) s[c] += column_sums[sx * 4 + c];
            for (int c = 0; c < 4; ++c) o[4 * x + c] = static_cast<std::uint8_t>(div(s[c]));
        }
    }
    return out;
}

}  // namespace zanur::codec

#include "codec/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/box_average.hpp"
#include "common/box_halve.hpp"
#include "common/box_two_thirds.hpp"
#include "common/cpu_features.hpp"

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

// Two blocks of two items out of every three, overlapping in the middle one (a 3:2 shrink).
bool two_of_three(const std::vector<Span>& spans) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::uint64_t b = 3 * (i / 2) + (i & 1);
        if (spans[i].begin != b || spans[i].end != b + 2) return false;
    }
    return true;
}

// floor(s / n) as a multiply and shift; exact while s·n < 2^40 (s ≤ 255·n, n ≤ 65,536).
struct Divider {
    std::uint64_t n, m;
    double inverse;
    explicit Divider(std::uint64_t count)
        : n(count), m(((std::uint64_t{1} << 40) + count - 1) / count), inverse(1.0 / double(count)) {}
    bool fast() const { return n <= 65'536; }
    std::uint64_t operator()(std::uint64_t s) const { return fast() ? (s * m) >> 40 : s / n; }
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) void add_row_avx2(std::uint32_t* sums, const std::uint8_t* row, std::size_t n, bool first,
                                                  std::size_t& i) {
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)));
        __m256i* a = reinterpret_cast<__m256i*>(sums + i);
        _mm256_storeu_si256(a, first ? v : _mm256_add_epi32(_mm256_loadu_si256(a), v));
    }
}

// Output pixels of one row from the column sums, four channels at a time: the truncated mean
// as floor(sum · (1/n) + 2^-20) in doubles. Sums stay below 2^24, so the product errs by far
// less than 2^-20, and 2^-20 is below the 1/n step (n <= 2^16) between a fraction and the next
// integer: the result is the exact floor(sum / n). `x` is left where it stopped.
__attribute__((target("avx2"))) void average_row_avx2(const std::uint32_t* sums, const std::vector<Span>& cols,
                                                       const std::vector<Divider>& dividers, std::uint32_t& x,
                                                       std::uint8_t* out) {
    const __m256d nudge = _mm256_set1_pd(1.0 / 1048576.0);
    const __m128i pick = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const std::uint32_t tw = static_cast<std::uint32_t>(cols.size());
    for (; x < tw; ++x) {
        const std::uint32_t* a = sums + cols[x].begin * 4;
        const std::uint64_t count = cols[x].end - cols[x].begin;
        __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        for (std::uint64_t k = 1; k < count; ++k)
            sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * k)));
        const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sum), _mm256_set1_pd(dividers[count].inverse)), nudge);
        const __m128i q = _mm_shuffle_epi8(_mm256_cvttpd_epi32(v), pick);
        const std::uint32_t px = static_cast<std::uint32_t>(_mm_cvtsi128_si32(q));
        std::memcpy(out + 4 * std::size_t{x}, &px, 4);
    }
}
#endif

// Column sums of one more source row (the first row of a block replaces them).
void add_row(std::uint32_t* sums, const std::uint8_t* row, std::size_t n, bool first) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (have_avx2()) add_row_avx2(sums, row, n, first, i);
#endif
    for (; i < n; ++i) sums[i] = first ? row[i] : sums[i] + row[i];
}

void halve(const std::uint8_t* src, std::uint32_t width, std::uint32_t tw, std::uint32_t th, std::uint8_t* out) {
    const std::size_t stride = std::size_t{width} * 4;
    // The truncated mean of each byte, the fourth one included.
    for (std::uint32_t y = 0; y < th; ++y)
        halve_rows(src + 2 * y * stride, src + (2 * y + 1) * stride, out + std::size_t{y} * tw * 4, tw, 0, 0);
}

void two_thirds(const std::uint8_t* src, std::uint32_t width, std::uint32_t tw, std::uint32_t th, std::uint8_t* out) {
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < th; ++y) {
        const std::size_t top = 3 * std::size_t{y / 2} + (y & 1);
        two_thirds_rows(src + top * stride, src + (top + 1) * stride, out + std::size_t{y} * tw * 4, tw, width,
                        ThirdsLayout::overlapping, 0, 0);
    }
}

// Any ratio whose blocks hold at most box_average_max_block pixels: sums in 16 bits.
void small_blocks(const std::uint8_t* src, std::uint32_t width, const std::vector<Span>& cols,
                  const std::vector<Span>& rows, std::uint8_t* out) {
    const std::size_t stride = std::size_t{width} * 4;
    const std::uint32_t tw = static_cast<std::uint32_t>(cols.size());
    std::vector<std::uint32_t> start(tw), count(tw);
    for (std::uint32_t x = 0; x < tw; ++x) {
        start[x] = static_cast<std::uint32_t>(cols[x].begin);
        count[x] = static_cast<std::uint32_t>(cols[x].end - cols[x].begin);
    }
    BoxColumns columns(std::move(start), std::move(count), width);
    std::vector<std::uint16_t> sums = columns.sums_buffer();
    std::vector<const std::uint8_t*> band(box_average_max_block);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const auto n = static_cast<std::uint32_t>(rows[y].end - rows[y].begin);
        for (std::uint32_t k = 0; k < n; ++k) band[k] = src + (rows[y].begin + k) * stride;
        box_column_sums(band.data(), n, stride, sums.data());
        box_average_row(sums.data(), columns, n, false, 0, out + y * tw * 4);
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
    if (two_of_three(cols) && two_of_three(rows)) {
        two_thirds(pixels.data(), width, tw, th, out.pixels.data());
        return out;
    }

    const std::size_t stride = std::size_t{width} * 4;
    std::uint64_t max_cols = 1, max_rows = 1;
    for (const Span& c : cols) max_cols = std::max(max_cols, c.end - c.begin);
    for (const Span& r : rows) max_rows = std::max(max_rows, r.end - r.begin);
    if (max_cols * max_rows <= box_average_max_block) {
        small_blocks(pixels.data(), width, cols, rows, out.pixels.data());
        return out;
    }

    // Column sums of the covered rows (at most 8192 × 255 per channel), then the covered columns.
    std::vector<std::uint32_t> column_sums(stride);
    // One divider per block size, made again only when the number of covered rows changes: a
    // division per output pixel would cost more than the averaging.
    std::vector<Divider> dividers;
    std::uint64_t divider_rows = 0;
    for (std::uint32_t y = 0; y < th; ++y) {
        const Span r = rows[y];
        for (std::uint64_t sy = r.begin; sy < r.end; ++sy)
            add_row(column_sums.data(), pixels.data() + sy * stride, stride, sy == r.begin);
        const std::uint64_t rows_covered = r.end - r.begin;
        if (rows_covered != divider_rows) {
            dividers.clear();
            for (std::uint64_t k = 0; k <= max_cols; ++k) dividers.emplace_back(std::max<std::uint64_t>(k, 1) * rows_covered);
            divider_rows = rows_covered;
        }
        std::uint8_t* o = out.pixels.data() + std::size_t{y} * tw * 4;
        std::uint32_t x = 0;
#if defined(__x86_64__)
        if (have_avx2() && max_cols * rows_covered <= 65'536) average_row_avx2(column_sums.data(), cols, dividers, x, o);
#endif
        for (; x < tw; ++x) {
            const Divider& div = dividers[cols[x].end - cols[x].begin];
            std::uint64_t s[4] = {0, 0, 0, 0};
            for (std::uint64_t sx = cols[x].begin; sx < cols[x].end; ++sx)
                for (int c = 0; c < 4; ++c) s[c] += column_sums[sx * 4 + c];
            for (int c = 0; c < 4; ++c) o[4 * x + c] = static_cast<std::uint8_t>(div(s[c]));
        }
    }
    return out;
}

}  // namespace zanur::codec

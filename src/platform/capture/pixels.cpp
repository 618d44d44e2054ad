#include "platform/capture/pixels.hpp"

#include "common/box_average.hpp"
#include "common/box_halve.hpp"
#include "common/box_two_thirds.hpp"
#include "common/cpu_features.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zanur::capture {

namespace {

// B,G,R,A -> R,G,B,255 for one pixel held little-endian in a 32-bit word.
inline std::uint32_t swap_pixel(std::uint32_t p) { return (__builtin_bswap32(p) >> 8) | 0xFF000000u; }

void convert_row_scalar(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, src + 4 * i, 4);
        p = swap_pixel(p);
        std::memcpy(dst + 4 * i, &p, 4);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void convert_row_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                      std::size_t count) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        v = _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), v);
    }
    convert_row_scalar(src + 4 * i, dst + 4 * i, count - i);
}

__attribute__((target("ssse3"))) void convert_row_ssse3(const std::uint8_t* src, std::uint8_t* dst,
                                                        std::size_t count) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        v = _mm_or_si128(_mm_shuffle_epi8(v, order), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), v);
    }
    convert_row_scalar(src + 4 * i, dst + 4 * i, count - i);
}
#endif

using RowFn = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

RowFn pick_row_converter() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return convert_row_avx2;
    if (__builtin_cpu_supports("ssse3")) return convert_row_ssse3;
#endif
    return convert_row_scalar;
}

const RowFn convert_row = pick_row_converter();

#if defined(__x86_64__)
// Identity copy keeping B, G, R and forcing the fourth byte to 255 (SSE2 is always there).
void copy_row_opaque(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i)), alpha));
    for (; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, src + 4 * i, 4);
        p |= 0xFF000000u;
        std::memcpy(dst + 4 * i, &p, 4);
    }
}
#else
void copy_row_opaque(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, src + 4 * i, 4);
        p |= 0xFF000000u;
        std::memcpy(dst + 4 * i, &p, 4);
    }
}
#endif

// Whether a row differs from the source row made opaque.
bool row_differs(const std::uint8_t* src, const std::uint8_t* dst, std::size_t count) {
    std::size_t i = 0;
#if defined(__x86_64__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= count; i += 4) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i)), alpha);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) != 0xFFFF) return true;
    }
#endif
    for (; i < count; ++i) {
        std::uint32_t a, b;
        std::memcpy(&a, src + 4 * i, 4);
        std::memcpy(&b, dst + 4 * i, 4);
        if ((a | 0xFF000000u) != b) return true;
    }
    return false;
}

}  // namespace

bool copy_opaque_changed(const std::uint8_t* source, std::size_t pitch, std::uint32_t width, std::uint32_t height,
                         std::uint8_t* destination) {
    bool changed = false;
    const std::size_t row = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = source + std::size_t{y} * pitch;
        std::uint8_t* dst = destination + std::size_t{y} * row;
        if (!row_differs(src, dst, width)) continue;
        copy_row_opaque(src, dst, width);
        changed = true;
    }
    return changed;
}

void bgrx_to_rgba_row(const std::uint8_t* source, std::uint8_t* out, std::size_t count) {
    convert_row(source, out, count);
}

void bgra_to_rgba_into(const std::uint8_t* source, std::size_t length, std::size_t pitch, std::uint32_t width,
                       std::uint32_t height, std::uint8_t* out) {
    const std::size_t row_out = std::size_t{width} * 4;
    const std::size_t rows =
        (pitch == 0 || source == nullptr) ? 0 : std::min<std::size_t>(height, (length + pitch - 1) / pitch);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t start = i * pitch;
        const std::size_t end = std::min(start + pitch, length);
        const std::size_t count = std::min<std::size_t>(width, (end - start) / 4);
        std::uint8_t* dst = out + i * row_out;
        if (count != 0) convert_row(source + start, dst, count);
        // Only what the source cannot fill is cleared: the caller's buffer may be reused.
        if (count < width) std::memset(dst + count * 4, 0, (width - count) * 4);
    }
    if (rows < height) std::memset(out + rows * row_out, 0, (height - rows) * row_out);
}

std::vector<std::uint8_t> bgra_to_rgba(const std::uint8_t* source, std::size_t length, std::size_t pitch,
                                       std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    bgra_to_rgba_into(source, length, pitch, width, height, out.data());
    return out;
}

namespace {

// Rounded average (sum + n/2) / n, exact, by one multiplication. For n <= 2^16 every sum of
// bytes (+ n/2) stays below 2^24, and floor(2^40 / n) + 1 errs by less than 1/n over that
// range, too little to cross an integer. The average of bytes never exceeds 255.
struct FastDivider {
    std::uint64_t half = 0;
    std::uint64_t magic = 0;
    static constexpr bool fits(std::uint64_t n) { return n <= 65536; }
    void set(std::uint64_t n) {
        half = n / 2;
        magic = (std::uint64_t{1} << 40) / n + 1;
    }
    std::uint8_t average(std::uint64_t sum) const {
        return static_cast<std::uint8_t>(((sum + half) * magic) >> 40);
    }
};

// Blocks of more than 2^16 pixels (tiny targets of huge sources) divide.
struct WideDivider {
    std::uint64_t n = 1;
    static constexpr bool fits(std::uint64_t) { return true; }
    void set(std::uint64_t divisor) { n = divisor; }
    std::uint8_t average(std::uint64_t sum) const {
        const std::uint64_t v = (sum + n / 2) / n;
        return static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
};

// Adds one rotated row of rw pixels (all four bytes) into the column sums.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void add_bytes_avx2(std::uint32_t* acc, const std::uint8_t* row, std::size_t n,
                                                    bool first) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)));
        __m256i* a = reinterpret_cast<__m256i*>(acc + i);
        _mm256_storeu_si256(a, first ? v : _mm256_add_epi32(_mm256_loadu_si256(a), v));
    }
    for (; i < n; ++i) acc[i] = first ? row[i] : acc[i] + row[i];
}
#endif

template <class Acc>
void add_row(Acc* acc, const std::uint8_t* row, std::ptrdiff_t du, std::uint32_t rw, bool first) {
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Acc, std::uint32_t>) {
        if (du == 4 && have_avx2()) {
            add_bytes_avx2(acc, row, std::size_t{rw} * 4, first);
            return;
        }
    }
#endif
    if (du == 4) {
        const std::size_t n = std::size_t{rw} * 4;
        // Contiguous bytes: the compiler widens and adds these in vector registers.
        if (first)
            for (std::size_t i = 0; i < n; ++i) acc[i] = row[i];
        else
            for (std::size_t i = 0; i < n; ++i) acc[i] += row[i];
        return;
    }
    for (std::uint32_t u = 0; u < rw; ++u, row += du, acc += 4) {
        if (first) {
            acc[0] = row[0];
            acc[1] = row[1];
            acc[2] = row[2];
        } else {
            acc[0] += row[0];
            acc[1] += row[1];
            acc[2] += row[2];
        }
    }
}

#if defined(__x86_64__)
// The horizontal pass of small blocks four channels at a time: sums in 32 bits, the rounded
// average as floor((sum + n/2) · (1/n) + 2^-20) in doubles. The sum stays below 2^24, so the
// product errs by far less than 2^-20, and 2^-20 is below the 1/n gap (n <= 2^16) that
// separates a fraction from the next integer: the result is the exact integer average.
__attribute__((target("avx2"))) void average_row_avx2(const std::uint32_t* acc, const std::uint32_t* col_start,
                                                       const std::uint32_t* col_count, std::uint32_t tw,
                                                       const double* inv, const std::uint32_t* half,
                                                       std::uint8_t* out) {
    const __m256d nudge = _mm256_set1_pd(1.0 / 1048576.0);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i pick = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (std::uint32_t x = 0; x < tw; ++x) {
        const std::uint32_t* a = acc + std::size_t{col_start[x]} * 4;
        const std::uint32_t cols = col_count[x];
        __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        for (std::uint32_t k = 1; k < cols; ++k)
            sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * k)));
        sum = _mm_add_epi32(sum, _mm_set1_epi32(static_cast<int>(half[cols])));
        __m256d v = _mm256_cvtepi32_pd(sum);
        v = _mm256_add_pd(_mm256_mul_pd(v, _mm256_set1_pd(inv[cols])), nudge);
        __m128i q = _mm_shuffle_epi8(_mm256_cvttpd_epi32(v), pick);
        q = _mm_or_si128(q, alpha);
        const std::uint32_t px = static_cast<std::uint32_t>(_mm_cvtsi128_si32(q));
        std::memcpy(out + 4 * std::size_t{x}, &px, 4);
    }
}

#endif

// Exactly half the width and height, no rotation: each output byte is the rounded mean of a 2×2
// block, (sum + 2) / 4, and the fourth byte is 255.
void halve_rounded(const std::uint8_t* source, std::size_t pitch, std::uint32_t tw, std::uint32_t th,
                   std::uint8_t* out) {
    for (std::uint32_t y = 0; y < th; ++y)
        halve_rows(source + 2 * std::size_t{y} * pitch, source + (2 * std::size_t{y} + 1) * pitch,
                   out + std::size_t{y} * tw * 4, tw, 2, 0xFF000000u);
}

// Whether the blocks of `target` outputs over `source` items come as one item then two, every
// three items (the 3:2 shrink).
bool one_then_two(std::uint32_t source, std::uint32_t target) {
    for (std::uint64_t x = 0; x < target; ++x) {
        const std::uint64_t c0 = x * source / target;
        const std::uint64_t c1 = std::max((x + 1) * source / target, c0 + 1);
        const std::uint64_t b = 3 * (x / 2) + (x & 1);
        if (c0 != b || c1 != b + 1 + (x & 1)) return false;
    }
    return true;
}

// The 3:2 shrink, no rotation: a block of one source row counts that row twice, which keeps its
// rounded mean.
void two_thirds_rounded(const std::uint8_t* source, std::size_t pitch, std::uint32_t sw, std::uint32_t tw,
                        std::uint32_t th, std::uint8_t* out) {
    for (std::uint32_t y = 0; y < th; ++y) {
        const std::size_t top = 3 * std::size_t{y / 2} + (y & 1);
        const std::size_t bottom = top + (y & 1);
        two_thirds_rows(source + top * pitch, source + bottom * pitch, out + std::size_t{y} * tw * 4, tw, sw,
                        ThirdsLayout::split, 2, 0xFF000000u);
    }
}

// No rotation and blocks of at most box_average_max_block pixels: sums in 16 bits.
void resample_small_blocks(const std::uint8_t* source, std::size_t pitch, std::uint32_t sw, std::uint32_t sh,
                           std::uint32_t tw, std::uint32_t th, std::uint8_t* dst) {
    std::vector<std::uint32_t> start(tw), count(tw);
    for (std::uint64_t x = 0; x < tw; ++x) {
        const auto c0 = static_cast<std::uint32_t>(x * sw / tw);
        const auto c1 = static_cast<std::uint32_t>((x + 1) * sw / tw);
        start[x] = c0;
        count[x] = std::max(c1, c0 + 1) - c0;
    }
    BoxColumns columns(std::move(start), std::move(count), sw);
    std::vector<std::uint16_t> sums = columns.sums_buffer();
    const std::uint8_t* band[box_average_max_block];
    for (std::uint64_t y = 0; y < th; ++y) {
        const std::uint64_t v0 = y * sh / th;
        const std::uint64_t v1 = std::max((y + 1) * sh / th, v0 + 1);
        const auto rows = static_cast<std::uint32_t>(v1 - v0);
        for (std::uint32_t k = 0; k < rows; ++k) band[k] = source + (v0 + k) * pitch;
        box_column_sums(band, rows, std::size_t{sw} * 4, sums.data());
        box_average_row(sums.data(), columns, rows, true, 0xFF000000u, dst + y * tw * 4);
    }
}

template <class Acc, class Divider>
void resample_area(const std::uint8_t* source, std::ptrdiff_t base, std::ptrdiff_t du, std::ptrdiff_t dv,
                   std::uint32_t rw, std::uint32_t rh, std::uint32_t tw, std::uint32_t th, std::uint8_t* dst) {
    // Column span of each target pixel, at least one column even when enlarging.
    std::vector<std::uint32_t> col_start(tw), col_count(tw);
    std::uint32_t max_cols = 1;
    for (std::uint64_t x = 0; x < tw; ++x) {
        const auto c0 = static_cast<std::uint32_t>(x * rw / tw);
        const auto c1 = static_cast<std::uint32_t>((x + 1) * rw / tw);
        col_start[x] = c0;
        col_count[x] = std::max(c1, c0 + 1) - c0;
        max_cols = std::max(max_cols, col_count[x]);
    }

    std::vector<Acc> acc(std::size_t{rw} * 4);
    std::vector<Divider> dividers(std::size_t{max_cols} + 1);
    std::uint64_t band_start = ~std::uint64_t{0}, band_end = 0, divider_rows = 0;
    std::vector<double> inv(std::size_t{max_cols} + 1);
    std::vector<std::uint32_t> half(std::size_t{max_cols} + 1);
    std::uint64_t inv_rows = 0;

    for (std::uint64_t y = 0; y < th; ++y) {
        const std::uint64_t v0 = y * rh / th;
        const std::uint64_t v1 = std::max((y + 1) * rh / th, v0 + 1);
        if (v0 != band_start || v1 != band_end) {
            for (std::uint64_t v = v0; v < v1; ++v)
                add_row(acc.data(), source + base + static_cast<std::ptrdiff_t>(v) * dv, du, rw, v == v0);
            band_start = v0;
            band_end = v1;
        }
        const std::uint64_t rows = v1 - v0;
        if (rows != divider_rows) {
            for (std::uint32_t k = 1; k <= max_cols; ++k)
                dividers[k].set(std::min<std::uint64_t>(std::uint64_t{k} * rows, 0xFFFFFFFFu));
            divider_rows = rows;
        }
        std::uint8_t* out = dst + y * tw * 4;
#if defined(__x86_64__)
        if constexpr (std::is_same_v<Acc, std::uint32_t> && std::is_same_v<Divider, FastDivider>) {
            if (have_avx2()) {
                if (inv_rows != rows) {
                    for (std::uint32_t k = 1; k <= max_cols; ++k) {
                        inv[k] = 1.0 / static_cast<double>(std::uint64_t{k} * rows);
                        half[k] = static_cast<std::uint32_t>(std::uint64_t{k} * rows / 2);
                    }
                    inv_rows = rows;
                }
                average_row_avx2(acc.data(), col_start.data(), col_count.data(), tw, inv.data(), half.data(), out);
                continue;
            }
        }
#endif
        const Acc* accp = acc.data();
        for (std::uint32_t x = 0; x < tw; ++x, out += 4) {
            const Acc* a = accp + std::size_t{col_start[x]} * 4;
            const std::uint32_t cols = col_count[x];
            std::uint64_t s0 = a[0], s1 = a[1], s2 = a[2];
            if (cols == 2) {
                s0 += a[4];
                s1 += a[5];
                s2 += a[6];
            } else {
                for (std::uint32_t k = 1; k < cols; ++k) {
                    s0 += a[4 * k];
                    s1 += a[4 * k + 1];
                    s2 += a[4 * k + 2];
                }
            }
            const Divider& div = dividers[cols];
            out[0] = div.average(s0);
            out[1] = div.average(s1);
            out[2] = div.average(s2);
            out[3] = 255;
        }
    }
}

}  // namespace

bool resample(const std::uint8_t* source, std::size_t length, std::size_t pitch, std::uint32_t source_width,
              std::uint32_t source_height, std::uint8_t rotation, std::uint32_t target_width,
              std::uint32_t target_height, std::uint8_t* destination, std::size_t destination_length) {
    if (source == nullptr || destination == nullptr || source_width == 0 || source_height == 0 ||
        target_width == 0 || target_height == 0 || rotation > 3)
        return false;
    if (pitch < std::size_t{source_width} * 4) return false;
    const unsigned __int128 need_src =
        static_cast<unsigned __int128>(source_height - 1) * pitch + std::size_t{source_width} * 4;
    const unsigned __int128 need_dst = static_cast<unsigned __int128>(target_width) * target_height * 4;
    if (need_src > length || need_dst > destination_length) return false;

    const std::uint32_t rw = (rotation & 1) ? source_height : source_width;
    const std::uint32_t rh = (rotation & 1) ? source_width : source_height;

    if (rotation == 0 && target_width == source_width && target_height == source_height) {
        for (std::uint32_t y = 0; y < source_height; ++y)
            copy_row_opaque(source + std::size_t{y} * pitch, destination + std::size_t{y} * target_width * 4,
                            source_width);
        return true;
    }

    if (rotation == 0 && std::uint64_t{target_width} * 2 == source_width &&
        std::uint64_t{target_height} * 2 == source_height) {
        halve_rounded(source, pitch, target_width, target_height, destination);
        return true;
    }
    if (rotation == 0 && one_then_two(source_width, target_width) && one_then_two(source_height, target_height)) {
        two_thirds_rounded(source, pitch, source_width, target_width, target_height, destination);
        return true;
    }

    // The rotated pixel (u, v) sits at base + u·du + v·dv in the source.
    const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(pitch);
    const std::ptrdiff_t last_row = static_cast<std::ptrdiff_t>(source_height - 1) * p;
    const std::ptrdiff_t last_col = static_cast<std::ptrdiff_t>(source_width - 1) * 4;
    std::ptrdiff_t base = 0, du = 4, dv = p;
    switch (rotation) {
        case 0: break;
        case 1: base = last_row; du = -p; dv = 4; break;
        case 2: base = last_row + last_col; du = -4; dv = -p; break;
        case 3: base = last_col; du = p; dv = -4; break;
    }
    // Column sums hold up to (band rows)·255; 32 bits suffice unless a band is enormous.
    const std::uint64_t max_band = std::uint64_t{rh} / target_height + 1;
    const std::uint64_t max_cols = std::uint64_t{rw} / target_width + 1;
    if (rotation == 0 && max_band * max_cols <= box_average_max_block) {
        resample_small_blocks(source, pitch, source_width, source_height, target_width, target_height, destination);
        return true;
    }
    const bool narrow_sums = max_band * 255 < 0xFFFFFFFFull;
    const bool small_blocks = FastDivider::fits(max_band * max_cols);
    if (narrow_sums && small_blocks)
        resample_area<std::uint32_t, FastDivider>(source, base, du, dv, rw, rh, target_width, target_height,
                                                  destination);
    else if (narrow_sums)
        resample_area<std::uint32_t, WideDivider>(source, base, du, dv, rw, rh, target_width, target_height,
                                                  destination);
    else
        resample_area<std::uint64_t, WideDivider>(source, base, du, dv, rw, rh, target_width, target_height,
                                                  destination);
    return true;
}

}  // namespace zanur::capture

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "video-encode/yuv/yuv.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zanur::video_encode::yuv {

YuvPlanes YuvPlanes::make(std::size_t width, std::size_t height) {
    const std::size_t n = width * height;
    return YuvPlanes{std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n),
                     width, height};
}

Ycc convert_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int y = 16 + ((47 * r + 157 * g + 16 * b + 128) >> 8);
    const int cb = 128 + ((-26 * r - 87 * g + 112 * b + 128) >> 8);
    const int cr = 128 + ((112 * r - 102 * g - 10 * b + 128) >> 8);
    return {std::uint8_t(y), std::uint8_t(cb), std::uint8_t(cr)};
}

namespace {

// Pixels [from, width) of one row, one at a time.
void convert_tail(const std::uint8_t* src, bool rgba, std::size_t from, std::size_t width, std::uint8_t* y,
                  std::uint8_t* cb, std::uint8_t* cr) {
    const int ri = rgba ? 0 : 2, bi = rgba ? 2 : 0;
    for (std::size_t x = from; x < width; ++x) {
        const std::uint8_t* p = src + x * 4;
        const Ycc v = convert_pixel(p[ri], p[1], p[bi]);
        y[x] = v.y;
        cb[x] = v.cb;
        cr[x] = v.cr;
    }
}

#if defined(__SSE2__)
// Every sum fits 16 bits: Y's weighted sum stays below 65536 (taken unsigned), Cb's and Cr's
// within ±28 688 (taken signed), so 16-bit lanes give the formula's bytes exactly.
struct Channels {
    __m128i c0, c1, c2;  // bytes 0, 1, 2 of eight pixels, as 16-bit lanes
};

inline Channels unpack8(const std::uint8_t* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i mask = _mm_set1_epi32(0xFF);
    const auto byte = [&](__m128i v, int shift) { return _mm_and_si128(_mm_srli_epi32(v, shift), mask); };
    return {_mm_packs_epi32(byte(lo, 0), byte(hi, 0)), _mm_packs_epi32(byte(lo, 8), byte(hi, 8)),
            _mm_packs_epi32(byte(lo, 16), byte(hi, 16))};
}

inline __m128i weigh(__m128i r, __m128i g, __m128i b, short kr, short kg, short kb) {
    __m128i s = _mm_mullo_epi16(r, _mm_set1_epi16(kr));
    s = _mm_add_epi16(s, _mm_mullo_epi16(g, _mm_set1_epi16(kg)));
    s = _mm_add_epi16(s, _mm_mullo_epi16(b, _mm_set1_epi16(kb)));
    return _mm_add_epi16(s, _mm_set1_epi16(128));
}

struct Ycc8 {
    __m128i y, cb, cr;
};

inline Ycc8 convert8(const std::uint8_t* p, bool rgba) {
    const Channels c = unpack8(p);
    const __m128i r = rgba ? c.c0 : c.c2, g = c.c1, b = rgba ? c.c2 : c.c0;
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    return {_mm_add_epi16(_mm_srli_epi16(weigh(r, g, b, 47, 157, 16), 8), k16),
            _mm_add_epi16(_mm_srai_epi16(weigh(r, g, b, -26, -87, 112), 8), k128),
            _mm_add_epi16(_mm_srai_epi16(weigh(r, g, b, 112, -102, -10), 8), k128)};
}

void convert_row(const std::uint8_t* src, bool rgba, std::size_t width, std::uint8_t* y, std::uint8_t* cb,
                 std::uint8_t* cr) {
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const Ycc8 a = convert8(src + x * 4, rgba);
        const Ycc8 b = convert8(src + x * 4 + 32, rgba);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(a.y, b.y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x), _mm_packus_epi16(a.cb, b.cb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x), _mm_packus_epi16(a.cr, b.cr));
    }
    convert_tail(src, rgba, x, width, y, cb, cr);
}
#else
void convert_row(const std::uint8_t* src, bool rgba, std::size_t width, std::uint8_t* y, std::uint8_t* cb,
                 std::uint8_t* cr) {
    convert_tail(src, rgba, 0, width, y, cb, cr);
}
#endif

template <class Row>
void convert_pieces(const CpuFrame& frame, std::size_t first_row, std::span<std::uint8_t> y,
                    std::span<std::uint8_t> cb, std::span<std::uint8_t> cr, std::size_t width, Row row) {
    if (width == 0) return;
    const std::size_t rows = std::min({y.size(), cb.size(), cr.size()}) / width;
    for (std::size_t r = 0; r < rows; ++r)
        row(frame.pixels.data() + (first_row + r) * frame.stride, frame.rgba_order, width, y.data() + r * width,
            cb.data() + r * width, cr.data() + r * width);
}

}  // namespace

void convert_rows(const CpuFrame& frame, std::size_t first_row, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> cb, std::span<std::uint8_t> cr, std::size_t width) {
    convert_pieces(frame, first_row, y, cb, cr, width, convert_row);
}

void convert_rows_scalar(const CpuFrame& frame, std::size_t first_row, std::span<std::uint8_t> y,
                         std::span<std::uint8_t> cb, std::span<std::uint8_t> cr, std::size_t width) {
    convert_pieces(frame, first_row, y, cb, cr, width,
                   [](const std::uint8_t* src, bool rgba, std::size_t w, std::uint8_t* py, std::uint8_t* pcb,
                      std::uint8_t* pcr) { convert_tail(src, rgba, 0, w, py, pcb, pcr); });
}

RowSplit split_rows(std::size_t height, unsigned processors) {
    const std::size_t n = std::min<std::size_t>(std::max(processors, 1u), 4);
    const std::size_t t = std::min(height / 64, n);
    const std::size_t per = std::max<std::size_t>(t, 1);
    return {t, (height + per - 1) / per};
}

void convert_frame(const CpuFrame& frame, YuvPlanes& planes) {
    convert_frame(frame, planes, std::thread::hardware_concurrency());
}

void convert_frame(const CpuFrame& frame, YuvPlanes& planes, unsigned processors) {
    const std::size_t width = frame.width;
    const RowSplit split = split_rows(frame.height, processors);
    if (split.threads < 2) {
        convert_rows(frame, 0, planes.y, planes.cb, planes.cr, width);
        return;
    }
    const std::size_t piece = width * split.chunk_rows;
    if (piece == 0) std::abort();  // chunk size must be non-zero; checked frames never get here
    const auto cut = [&](std::vector<std::uint8_t>& plane, std::size_t i) {
        const std::size_t start = std::min(plane.size(), i * piece);
        return std::span<std::uint8_t>(plane).subspan(start, std::min(piece, plane.size() - start));
    };
    const auto pieces = [&](const std::vector<std::uint8_t>& plane) { return (plane.size() + piece - 1) / piece; };
    const std::size_t count = std::min({pieces(planes.y), pieces(planes.cb), pieces(planes.cr)});
    std::vector<std::jthread> workers;
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        workers.emplace_back([&, i] {
            convert_rows(frame, i * split.chunk_rows, cut(planes.y, i), cut(planes.cb, i), cut(planes.cr, i), width);
        });
}

}  // namespace zanur::video_encode::yuv

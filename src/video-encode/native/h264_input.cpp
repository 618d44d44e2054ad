// Frame input: BGRA or RGBA frames in memory converted to NV12 and submitted to the transform.
#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "video-encode/native/h264_encoder.hpp"

namespace zanur::video_encode::native {

using namespace media;

ColorCoefficients compute_color_coefficients() {
    const double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
    const double luma = 219.0 / 255.0, chroma = 224.0 / 255.0;
    const double cb = chroma * 0.5 / (1.0 - kb), cr = chroma * 0.5 / (1.0 - kr);
    const auto fixed = [](double v) { return std::int32_t(std::lround(v * 65536.0)); };
    return {fixed(luma * kr),       fixed(luma * kg),      fixed(luma * kb),
            fixed(cb * -kr),        fixed(cb * -kg),       fixed(cb * (1.0 - kb)),
            fixed(cr * (1.0 - kr)), fixed(cr * -kg),       fixed(cr * -kb),
            16};
}

namespace {

// Where rows y and y + 1 of a tightly packed picture and their NV12 rows start.
struct RowPair {
    const std::uint8_t* top;
    const std::uint8_t* bottom;
    std::uint8_t* luma_top;
    std::uint8_t* luma_bottom;
    std::uint8_t* chroma;
};

inline RowPair row_pair(const std::uint8_t* pixels, std::int32_t width, std::int32_t y, std::uint8_t* luma,
                        std::size_t luma_pitch, std::uint8_t* chroma, std::size_t chroma_pitch) {
    const std::uint8_t* top = pixels + std::size_t(y) * std::size_t(width) * 4;
    std::uint8_t* luma_top = luma + std::size_t(y) * luma_pitch;
    return {top, top + std::size_t(width) * 4, luma_top, luma_top + luma_pitch, chroma + std::size_t(y / 2) * chroma_pitch};
}

// Rows [0, height) two at a time, columns [from, width): the reference the vector path matches
// byte for byte.
template <int R, int B>
void convert_scalar(const std::uint8_t* pixels, std::int32_t from, std::int32_t width, std::int32_t height,
                    const ColorCoefficients& k, std::uint8_t* luma, std::size_t luma_pitch, std::uint8_t* chroma,
                    std::size_t chroma_pitch) {
    const auto y_of = [&](const std::uint8_t* p) {
        return std::uint8_t((k.yr * p[R] + k.yg * p[1] + k.yb * p[B] + k.luma_offset * 65536 + 32768) >> 16);
    };
    const auto clamp8 = [](std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); };
    for (std::int32_t y = 0; y < height; y += 2) {
        const auto [top, bottom, ly0, ly1, c] = row_pair(pixels, width, y, luma, luma_pitch, chroma, chroma_pitch);
        for (std::int32_t x = from; x < width; ++x) {
            ly0[x] = y_of(top + x * 4);
            ly1[x] = y_of(bottom + x * 4);
        }
        for (std::int32_t x = from; x < width; x += 2) {
            const std::uint8_t* p[4] = {top + x * 4, top + x * 4 + 4, bottom + x * 4, bottom + x * 4 + 4};
            const auto avg = [&](int ch) { return (p[0][ch] + p[1][ch] + p[2][ch] + p[3][ch] + 2) >> 2; };
            const std::int32_t b = avg(B), g = avg(1), r = avg(R);
            c[x] = clamp8((k.cbr * r + k.cbg * g + k.cbb * b + 0x808000) >> 16);
            c[x + 1] = clamp8((k.crr * r + k.crg * g + k.crb * b + 0x808000) >> 16);
        }
    }
}

#if defined(__x86_64__)
#define ZANUR_AVX2 __attribute__((target("avx2")))

struct Rgb8 {
    __m256i r, g, b;
};

// Eight pixels' channels as 32-bit lanes.
template <int R, int B>
ZANUR_AVX2 inline Rgb8 load8(const std::uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    return Rgb8{_mm256_and_si256(_mm256_srli_epi32(v, 8 * R), byte), _mm256_and_si256(_mm256_srli_epi32(v, 8), byte),
                _mm256_and_si256(_mm256_srli_epi32(v, 8 * B), byte)};
}

ZANUR_AVX2 inline __m256i weigh8(__m256i r, __m256i g, __m256i b, std::int32_t kr, std::int32_t kg, std::int32_t kb,
                                 std::int32_t add) {
    return _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(kr)), _mm256_mullo_epi32(g, _mm256_set1_epi32(kg))),
        _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(kb)), _mm256_set1_epi32(add)));
}

ZANUR_AVX2 inline __m256i luma8(const Rgb8& c, const ColorCoefficients& k) {
    return _mm256_srli_epi32(weigh8(c.r, c.g, c.b, k.yr, k.yg, k.yb, k.luma_offset * 65536 + 32768), 16);
}

ZANUR_AVX2 inline __m256i chroma8(__m256i r, __m256i g, __m256i b, std::int32_t kr, std::int32_t kg, std::int32_t kb) {
    const __m256i v = _mm256_srai_epi32(weigh8(r, g, b, kr, kg, kb, 0x808000), 16);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Sixteen 32-bit values (a, then b) as sixteen bytes in order.
ZANUR_AVX2 inline __m128i bytes16(__m256i a, __m256i b) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8));
}

// The rounded average of each 2×2 block of sixteen columns of two rows, blocks in order.
ZANUR_AVX2 inline __m256i block_average(__m256i top0, __m256i top1, __m256i bottom0, __m256i bottom1) {
    const __m256i sum = _mm256_add_epi32(_mm256_hadd_epi32(top0, top1), _mm256_hadd_epi32(bottom0, bottom1));
    // hadd leaves the blocks in the order 0 1 4 5 2 3 6 7.
    return _mm256_permutevar8x32_epi32(_mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(2)), 2),
                                       _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// The same arithmetic in 32-bit lanes, sixteen pixels of two rows at a time; returns the first
// column left for the scalar code.
template <int R, int B>
ZANUR_AVX2 std::int32_t convert_avx2(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                                     const ColorCoefficients& k, std::uint8_t* luma, std::size_t luma_pitch,
                                     std::uint8_t* chroma, std::size_t chroma_pitch) {
    const std::int32_t end = width & ~15;
    for (std::int32_t y = 0; y < height; y += 2) {
        const auto [top, bottom, ly0, ly1, c] = row_pair(pixels, width, y, luma, luma_pitch, chroma, chroma_pitch);
        for (std::int32_t x = 0; x < end; x += 16) {
            const Rgb8 t0 = load8<R, B>(top + x * 4), t1 = load8<R, B>(top + x * 4 + 32);
            const Rgb8 b0 = load8<R, B>(bottom + x * 4), b1 = load8<R, B>(bottom + x * 4 + 32);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ly0 + x), bytes16(luma8(t0, k), luma8(t1, k)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ly1 + x), bytes16(luma8(b0, k), luma8(b1, k)));
            const __m256i r = block_average(t0.r, t1.r, b0.r, b1.r), g = block_average(t0.g, t1.g, b0.g, b1.g),
                          b = block_average(t0.b, t1.b, b0.b, b1.b);
            const __m256i cb = chroma8(r, g, b, k.cbr, k.cbg, k.cbb), cr = chroma8(r, g, b, k.crr, k.crg, k.crb);
            // Cb in each lane's low half, Cr in its high half: the bytes Cb Cr Cb Cr ... in order.
            const __m256i pairs = _mm256_or_si256(cb, _mm256_slli_epi32(cr, 16));
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + x), _mm256_castsi256_si128(packed));
        }
    }
    return end;
}
#undef ZANUR_AVX2
#endif

template <int R, int B>
void convert_order(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, const ColorCoefficients& k,
                   std::uint8_t* luma, std::size_t luma_pitch, std::uint8_t* chroma, std::size_t chroma_pitch) {
    std::int32_t from = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) from = convert_avx2<R, B>(pixels, width, height, k, luma, luma_pitch, chroma, chroma_pitch);
#endif
    if (from < width) convert_scalar<R, B>(pixels, from, width, height, k, luma, luma_pitch, chroma, chroma_pitch);
}

}  // namespace

void convert_to_nv12(const std::uint8_t* pixels, bool rgba_order, std::int32_t width, std::int32_t height,
                     const ColorCoefficients& k, std::uint8_t* luma, std::size_t luma_pitch, std::uint8_t* chroma,
                     std::size_t chroma_pitch) {
    if (rgba_order)
        convert_order<0, 2>(pixels, width, height, k, luma, luma_pitch, chroma, chroma_pitch);
    else
        convert_order<2, 0>(pixels, width, height, k, luma, luma_pitch, chroma, chroma_pitch);
}

bool H264Encoder::can_accept_input() {
    if (!transform_) return false;
    if (is_async_) return pump_ && pump_->has_input_credit();
    return true;
}

Status H264Encoder::encode_frame(const std::uint8_t* pixels, bool rgba_order, std::uint64_t timestamp_us,
                                 bool keyframe) {
    if (!transform_) return e_unexpected;
    if (is_async_) {
        if (!pump_ || pump_->is_dead()) return e_fail;
        if (!pump_->take_input_credit()) return mf_e_notaccepting;
    }
    const std::uint32_t luma_bytes = std::uint32_t(width_) * std::uint32_t(height_);
    const std::uint32_t size = luma_bytes + luma_bytes / 2;
    // A synchronous transform works on this thread: once it holds the last input's buffer no
    // more, that buffer serves again instead of fresh pages for every frame.
    if (is_async_ || !input_buffer_ || input_buffer_.use_count() > 1) input_buffer_ = std::make_shared<Sample>();
    const std::shared_ptr<Sample>& sample = input_buffer_;
    sample->bytes.resize(size);
    if (sample->bytes.size() < size) return e_outofmemory;
    convert_to_nv12(pixels, rgba_order, width_, height_, colour_, sample->bytes.data(), std::size_t(width_),
                    sample->bytes.data() + luma_bytes, std::size_t(width_));
    sample->current_length = size;
    return submit_sample(sample, timestamp_us, keyframe);
}

Status H264Encoder::encode_texture(Texture* texture, std::uint64_t, bool) {
    if (!transform_) return e_unexpected;
    if (!has_texture_input()) return e_notimpl;
    if (!texture) return e_pointer;
    return e_notimpl;
}

Status H264Encoder::submit_sample(const std::shared_ptr<Sample>& sample, std::uint64_t timestamp_us, bool keyframe) {
    sample->time = std::int64_t(timestamp_us) * 10;
    sample->duration = 10'000'000 / fps_;
    if (keyframe) {
        if (!codec_) return e_nointerface;
        if (const Status s = codec_->set_value(CodecProperty::force_keyframe, 1); failed(s)) return s;
    }
    const std::int64_t submitted = now_ns();
    Status result = transform_->process_input(input_id_, sample);
    if (result == mf_e_notaccepting) {
        if (is_async_) return result;
        for (int i = 0; i < 16; ++i) {
            bool produced = false;
            if (const Status s = process_one_output(stash_, produced); failed(s)) return s;
            if (!produced) break;
        }
        result = transform_->process_input(input_id_, sample);
    }
    if (!failed(result)) {
        if (pending_.size() >= 64) pending_.pop_front();
        pending_.push_back({timestamp_us, submitted});
    }
    return result;
}

}  // namespace zanur::video_encode::native

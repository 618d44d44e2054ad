#include "codec/jpeg_encoder.hpp"

#include <algorithm>
#include <cstring>

#include "common/cpu_features.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZANUR_JPEG_X86 1
#endif

namespace zanur::codec {
namespace {

// Standard luminance and chrominance quantisation tables, natural order.
constexpr std::uint8_t base_luma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t base_chroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Zigzag position k -> natural index (row * 8 + column).
constexpr std::uint8_t zigzag_natural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Typical Huffman tables: bit counts per code length, then the symbols.
constexpr std::uint8_t dc_luma_bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t dc_chroma_bits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t ac_luma_bits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t ac_luma_values[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t ac_chroma_bits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t ac_chroma_values[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr double aan_scale[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                                 1.0,         0.785694958, 0.541196100, 0.275899379};

// Code and its length of each symbol in one word (code << 8 | length): one load per symbol.
struct HuffCode {
    std::uint32_t entry[256] = {};
    std::uint32_t code(int symbol) const { return entry[symbol] >> 8; }
    int length(int symbol) const { return static_cast<int>(entry[symbol] & 0xFF); }
};

HuffCode build_code(const std::uint8_t bits[16], const std::uint8_t* values) {
    HuffCode h;
    unsigned code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < bits[len - 1]; ++i, ++k, ++code) {
            h.entry[values[k]] = code << 8 | static_cast<unsigned>(len);
        }
        code <<= 1;
    }
    return h;
}

struct Tables {
    std::uint8_t quant[2][64];          // natural order
    alignas(32) float divisor[2][64];   // natural order
    alignas(32) float divisor_t[2][64]; // transposed: [column * 8 + row]
    HuffCode dc[2];
    HuffCode ac[2];
};

std::array<std::uint8_t, 64> scale_table(const std::uint8_t* base, std::uint8_t quality) {
    int q = std::min<int>(quality, 100);
    if (q == 0) q = 1;
    const long s = q < 50 ? 5000 / q : 200 - 2 * q;
    std::array<std::uint8_t, 64> out{};
    for (int i = 0; i < 64; ++i) {
        long v = (base[i] * s + 50) / 100;
        out[i] = static_cast<std::uint8_t>(std::clamp<long>(v, 1, 255));
    }
    return out;
}

void build_tables(Tables& t, std::uint8_t quality) {
    for (int c = 0; c < 2; ++c) {
        const auto q = scale_table(c == 0 ? base_luma : base_chroma, quality);
        for (int i = 0; i < 64; ++i) {
            const int row = i / 8, col = i % 8;
            t.quant[c][i] = q[i];
            const float d = static_cast<float>(1.0 / (q[i] * aan_scale[row] * aan_scale[col] * 8.0));
            t.divisor[c][i] = d;
            t.divisor_t[c][col * 8 + row] = d;
        }
    }
    t.dc[0] = build_code(dc_luma_bits, dc_values);
    t.dc[1] = build_code(dc_chroma_bits, dc_values);
    t.ac[0] = build_code(ac_luma_bits, ac_luma_values);
    t.ac[1] = build_code(ac_chroma_bits, ac_chroma_values);
}

// Output bytes with room checked once per 16×16 unit. The buffer is the calling thread's and is
// reused from one picture to the next; a caller copies the file out or reads it in place.
struct Output {
    std::vector<std::uint8_t>& bytes;
    std::size_t used = 0;

    void ensure(std::size_t n) {
        if (bytes.size() - used < n) bytes.resize(std::max(bytes.size() * 2, used + n));
    }
    void put(std::uint8_t b) { bytes[used++] = b; }
    void put16(unsigned v) { put(static_cast<std::uint8_t>(v >> 8)); put(static_cast<std::uint8_t>(v)); }
    void put_all(const std::uint8_t* p, std::size_t n) { std::memcpy(bytes.data() + used, p, n); used += n; }
};

// Entropy-coded bits, most significant first, with a zero byte stuffed after every 0xFF.
// Holds up to 64 pending bits and writes them eight bytes at a time.
struct BitWriter {
    std::uint8_t* out;
    std::uint64_t buffer = 0;
    int free_bits = 64;

    static void put_stuffed(std::uint8_t*& p, std::uint64_t word) {
        // A byte of 0xFF needs its zero: take the slow path only when one may be present.
        if (word & 0x8080808080808080ull & ~(word + 0x0101010101010101ull)) {
            for (int shift = 56; shift >= 0; shift -= 8) {
                const auto b = static_cast<std::uint8_t>(word >> shift);
                *p++ = b;
                if (b == 0xFF) *p++ = 0;
            }
        } else {
            const std::uint64_t be = __builtin_bswap64(word);
            std::memcpy(p, &be, 8);
            p += 8;
        }
    }

    // `bits` holds exactly `count` (1..32) significant bits.
    inline void put(std::uint32_t bits, int count) {
        free_bits -= count;
        if (free_bits >= 0) {
            buffer = (buffer << count) | bits;
        } else {
            const int spill = -free_bits;
            buffer = (buffer << (count - spill)) | (bits >> spill);
            put_stuffed(out, buffer);
            free_bits += 64;
            buffer = bits;  // the already written high bits leave the word before the next flush
        }
    }

    // Pads the last byte with 1 bits.
    void finish() {
        int pending = 64 - free_bits;
        const int pad = (8 - pending % 8) % 8;
        std::uint64_t word = pad ? (buffer << pad) | ((1u << pad) - 1) : buffer;
        pending += pad;
        for (int shift = pending - 8; shift >= 0; shift -= 8) {
            const auto b = static_cast<std::uint8_t>(word >> shift);
            *out++ = b;
            if (b == 0xFF) *out++ = 0;
        }
        buffer = 0;
        free_bits = 64;
    }
};

inline int bit_length(unsigned v) { return v ? 32 - __builtin_clz(v) : 0; }

// Codes one block: coefficient k in zigzag order is coef[order[k]], and `nonzero` has bit k set
// when it is not zero (the vector path leaves its coefficients in a layout of its own).
inline void code_block(const std::int16_t* coef, const std::uint8_t* order, std::uint64_t nonzero, int& predictor,
                       const HuffCode& dc, const HuffCode& ac, BitWriter& w) {
    const int diff = coef[order[0]] - predictor;
    predictor = coef[order[0]];
    {
        const unsigned mag = static_cast<unsigned>(diff < 0 ? -diff : diff);
        const int nb = bit_length(mag);
        const unsigned value = static_cast<unsigned>(diff < 0 ? diff - 1 : diff) & ((1u << nb) - 1);
        w.put((dc.code(nb) << nb) | value, dc.length(nb) + nb);
    }
    std::uint64_t m = nonzero & ~std::uint64_t{1};
    int last = 0;
    while (m) {
        const int pos = __builtin_ctzll(m);
        int run = pos - last - 1;
        while (run >= 16) {
            w.put(ac.code(0xF0), ac.length(0xF0));
            run -= 16;
        }
        // Non-zero: its bit length needs no zero check; a negative value is sent as v - 1.
        const int v = coef[order[pos]];
        const int nb = 32 - __builtin_clz(static_cast<unsigned>(v < 0 ? -v : v));
        const unsigned value = static_cast<unsigned>(v + (v >> 31)) & ((1u << nb) - 1);
        const std::uint32_t entry = ac.entry[(run << 4) | nb];
        w.put(((entry >> 8) << nb) | value, static_cast<int>(entry & 0xFF) + nb);
        last = pos;
        m &= m - 1;
    }
    if (last != 63) w.put(ac.code(0x00), ac.length(0x00));
}

// One pass of the separable float AAN forward DCT over eight values (or eight lanes).
template <class V>
__attribute__((always_inline)) inline void aan_pass(V& d0, V& d1, V& d2, V& d3, V& d4, V& d5, V& d6, V& d7,
                                                    const V& c707, const V& c382, const V& c541, const V& c1306) {
    V tmp0 = d0 + d7, tmp7 = d0 - d7;
    V tmp1 = d1 + d6, tmp6 = d1 - d6;
    V tmp2 = d2 + d5, tmp5 = d2 - d5;
    V tmp3 = d3 + d4, tmp4 = d3 - d4;

    V tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    V tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d0 = tmp10 + tmp11;
    d4 = tmp10 - tmp11;
    V z1 = (tmp12 + tmp13) * c707;
    d2 = tmp13 + z1;
    d6 = tmp13 - z1;

    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    V z5 = (tmp10 - tmp12) * c382;
    V z2 = c541 * tmp10 + z5;
    V z4 = c1306 * tmp12 + z5;
    V z3 = tmp11 * c707;
    V z11 = tmp7 + z3, z13 = tmp7 - z3;
    d5 = z13 + z2;
    d3 = z13 - z2;
    d1 = z11 + z4;
    d7 = z11 - z4;
}

constexpr float k707 = 0.707106781f, k382 = 0.382683433f, k541 = 0.541196100f, k1306 = 1.306562965f;

// Colour conversion constants.
constexpr float yr = 0.299f, yg = 0.587f, yb = 0.114f;
constexpr float cbr = -0.168735892f, cbg = -0.331264108f, cbb = 0.5f;
constexpr float crr = 0.5f, crg = -0.418687589f, crb = -0.081312411f;

// Round half away from zero; the difference to the truncated value is exact in float.
inline int round_away(float x) {
    int t = static_cast<int>(x);
    const float d = x - static_cast<float>(t);
    if (d >= 0.5f) ++t;
    else if (d <= -0.5f) --t;
    return t;
}

// ---- portable path -------------------------------------------------------------------

// Leaves the coefficients in natural order.
void dct_quantise_portable(float (&b)[8][8], const float* divisor, std::int16_t* coef, std::uint64_t& nonzero) {
    for (int x = 0; x < 8; ++x)
        aan_pass<float>(b[0][x], b[1][x], b[2][x], b[3][x], b[4][x], b[5][x], b[6][x], b[7][x], k707, k382, k541,
                        k1306);
    for (int y = 0; y < 8; ++y)
        aan_pass<float>(b[y][0], b[y][1], b[y][2], b[y][3], b[y][4], b[y][5], b[y][6], b[y][7], k707, k382, k541,
                        k1306);
    nonzero = 0;
    for (int k = 0; k < 64; ++k) {
        const int n = zigzag_natural[k];
        const int v = round_away(b[n / 8][n % 8] * divisor[n]);
        coef[n] = static_cast<std::int16_t>(v);
        nonzero |= std::uint64_t{v != 0} << k;
    }
}

// Makes room for one more 16×16 unit (at most about 2.5 KiB of entropy-coded bytes with stuffing).
inline void room_for_unit(Output& o, BitWriter& w) {
    o.used = static_cast<std::size_t>(w.out - o.bytes.data());
    o.ensure(4096);
    w.out = o.bytes.data() + o.used;
}

// One run of 16-row units; `pred` carries the DC predictors from the run before.
void encode_scan_portable(const std::uint8_t* px, std::uint32_t width, std::uint32_t height, const Tables& t,
                          Output& o, BitWriter& w, int (&pred)[3]) {
    const std::size_t stride = std::size_t{width} * 4;
    float y[16][16], cb[16][16], cr[16][16];
    std::int16_t coef[64];
    std::uint64_t nz;
    for (std::uint32_t my = 0; my < height; my += 16) {
        for (std::uint32_t mx = 0; mx < width; mx += 16) {
            room_for_unit(o, w);
            for (int r = 0; r < 16; ++r) {
                const std::uint8_t* p = px + (my + r) * stride + std::size_t{mx} * 4;
                for (int c = 0; c < 16; ++c) {
                    const float R = p[c * 4], G = p[c * 4 + 1], B = p[c * 4 + 2];
                    y[r][c] = yr * R + yg * G + yb * B - 128.0f;
                    cb[r][c] = cbr * R + cbg * G + cbb * B;
                    cr[r][c] = crr * R + crg * G + crb * B;
                }
            }
            for (int blk = 0; blk < 4; ++blk) {
                const int oy = (blk / 2) * 8, ox = (blk % 2) * 8;
                float b[8][8];
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c) b[r][c] = y[oy + r][ox + c];
                dct_quantise_portable(b, t.divisor[0], coef, nz);
                code_block(coef, zigzag_natural, nz, pred[0], t.dc[0], t.ac[0], w);
            }
            for (int comp = 1; comp < 3; ++comp) {
                float(&src)[16][16] = comp == 1 ? cb : cr;
                float b[8][8];
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        b[r][c] = ((src[2 * r][2 * c] + src[2 * r][2 * c + 1]) +
                                   (src[2 * r + 1][2 * c] + src[2 * r + 1][2 * c + 1])) *
                                  0.25f;
                dct_quantise_portable(b, t.divisor[1], coef, nz);
                code_block(coef, zigzag_natural, nz, pred[comp], t.dc[1], t.ac[1], w);
            }
        }
    }
}

// ---- AVX2 path: the same arithmetic, eight lanes at a time ----------------------------

#ifdef ZANUR_JPEG_X86

// Where the vector DCT leaves coefficient (row, column): lane `row` of register `column` (the
// transposed layout); packing register pairs to 16 bits and those to bytes interleaves the lanes
// of each 128-bit half. The zigzag order is gathered from those places instead of putting the
// coefficients back in order first.
struct VectorLayout {
    std::uint8_t coef[64];  // zigzag position -> index of the packed 16-bit coefficients
    alignas(32) std::uint8_t select[2][4][32];  // byte shuffles making the zigzag zero mask
};

constexpr VectorLayout vector_layout = [] {
    VectorLayout v{};
    std::uint8_t byte_of[64] = {};
    for (int z = 0; z < 64; ++z) {
        const int n = zigzag_natural[z];
        const int reg = n % 8, lane = n / 8;  // transposed: register = column, lane = row
        // packs_epi32(reg 2k, reg 2k+1): per half, four lanes of the first then four of the second.
        const int k = reg / 2, second = reg % 2;
        const int p = (lane < 4 ? lane : lane + 4) + 4 * second;
        v.coef[z] = static_cast<std::uint8_t>(16 * k + p);
        // packs_epi16(words 2m, 2m+1): per half, eight words of the first then eight of the second.
        const int m = k / 2, odd = k % 2;
        byte_of[z] = static_cast<std::uint8_t>(32 * m + (p < 8 ? 8 * odd + p : 16 + 8 * odd + p - 8));
    }
    // Output register `pair` holds zigzag bytes [32·pair, 32·pair + 32): its half h is chunk
    // 2·pair + h. Source `r` is bytes 0–31 (r = 0), the same with halves swapped (1), bytes 32–63 (2)
    // and those swapped (3): its half h holds chunk (r < 2 ? 0 : 2) + (h ^ (r & 1)).
    for (int pair = 0; pair < 2; ++pair)
        for (int r = 0; r < 4; ++r)
            for (int h = 0; h < 2; ++h)
                for (int i = 0; i < 16; ++i) {
                    const int z = 32 * pair + 16 * h + i;
                    const int chunk = (r < 2 ? 0 : 2) + (h ^ (r & 1));
                    v.select[pair][r][16 * h + i] =
                        byte_of[z] / 16 == chunk ? static_cast<std::uint8_t>(byte_of[z] % 16) : 0x80;
                }
    return v;
}();

__attribute__((target("avx2"))) inline void transpose8(__m256 (&r)[8]) {
    __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// DCT of the block whose rows are r[0..7], quantised: the coefficients packed as vector_layout
// describes, with the non-zero mask in zigzag order.
__attribute__((target("avx2"))) inline void dct_quantise_avx2(__m256 (&r)[8], const float* divisor_t,
                                                               std::int16_t* coef, std::uint64_t& nonzero) {
    const __m256 c707 = _mm256_set1_ps(k707), c382 = _mm256_set1_ps(k382), c541 = _mm256_set1_ps(k541),
                 c1306 = _mm256_set1_ps(k1306);
    aan_pass<__m256>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], c707, c382, c541, c1306);
    transpose8(r);
    aan_pass<__m256>(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], c707, c382, c541, c1306);
    __m256i q[8];
    const __m256 half = _mm256_set1_ps(0.5f), minus_half = _mm256_set1_ps(-0.5f);
    for (int i = 0; i < 8; ++i) {
        const __m256 x = _mm256_mul_ps(r[i], _mm256_load_ps(divisor_t + i * 8));
        __m256i t = _mm256_cvttps_epi32(x);
        const __m256 d = _mm256_sub_ps(x, _mm256_cvtepi32_ps(t));
        t = _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(d, half, _CMP_GE_OQ)));
        q[i] = _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(d, minus_half, _CMP_LE_OQ)));
    }
    // Quantised coefficients stay far inside 16 bits, so saturating packs keep them exact.
    const __m256i zero = _mm256_setzero_si256();
    __m256i is_zero[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i words = _mm256_packs_epi32(q[2 * k], q[2 * k + 1]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(coef + 16 * k), words);
        is_zero[k] = _mm256_cmpeq_epi16(words, zero);
    }
    const __m256i low = _mm256_packs_epi16(is_zero[0], is_zero[1]), high = _mm256_packs_epi16(is_zero[2], is_zero[3]);
    const __m256i sources[4] = {low, _mm256_permute2x128_si256(low, low, 0x01), high,
                                _mm256_permute2x128_si256(high, high, 0x01)};
    std::uint64_t zero_mask = 0;
    for (int pair = 0; pair < 2; ++pair) {
        __m256i bytes = zero;
        for (int r2 = 0; r2 < 4; ++r2)
            bytes = _mm256_or_si256(bytes, _mm256_shuffle_epi8(sources[r2], _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                              vector_layout.select[pair][r2]))));
        zero_mask |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes))} << (32 * pair);
    }
    nonzero = ~zero_mask;
}

// Sums horizontally adjacent pairs of sixteen values (left, right) into eight, in order.
__attribute__((target("avx2"))) inline __m256 pair_sums(__m256 left, __m256 right) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_hadd_ps(left, right)), 0xD8));
}

// The entropy coder inlined here gets the AVX2 generation's bit instructions too (the float
// arithmetic stays as it is: no fused multiply-add, which would round differently).
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) void encode_scan_avx2(const std::uint8_t* px, std::uint32_t width,
                                                      std::uint32_t height, const Tables& t, Output& o,
                                                      BitWriter& w, int (&pred)[3]) {
    const std::size_t stride = std::size_t{width} * 4;
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256 vyr = _mm256_set1_ps(yr), vyg = _mm256_set1_ps(yg), vyb = _mm256_set1_ps(yb),
                 v128 = _mm256_set1_ps(128.0f);
    const __m256 vcbr = _mm256_set1_ps(cbr), vcbg = _mm256_set1_ps(cbg), vcbb = _mm256_set1_ps(cbb);
    const __m256 vcrr = _mm256_set1_ps(crr), vcrg = _mm256_set1_ps(crg), vcrb = _mm256_set1_ps(crb);
    const __m256 quarter = _mm256_set1_ps(0.25f);
    alignas(32) std::int16_t coef[64];
    const std::uint8_t* order = vector_layout.coef;
    std::uint64_t nz;
    for (std::uint32_t my = 0; my < height; my += 16) {
        for (std::uint32_t mx = 0; mx < width; mx += 16) {
            room_for_unit(o, w);
            __m256 y[4][8];  // the four luma blocks: top-left, top-right, bottom-left, bottom-right
            __m256 cb_pairs[16], cr_pairs[16];
            for (int r = 0; r < 16; ++r) {
                const std::uint8_t* p = px + (my + r) * stride + std::size_t{mx} * 4;
                __m256 cbh[2], crh[2];
                for (int half = 0; half < 2; ++half) {
                    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + half * 32));
                    const __m256 R = _mm256_cvtepi32_ps(_mm256_and_si256(v, low_byte));
                    const __m256 G = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), low_byte));
                    const __m256 B = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), low_byte));
                    y[(r / 8) * 2 + half][r % 8] =
                        _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vyr, R), _mm256_mul_ps(vyg, G)),
                                                    _mm256_mul_ps(vyb, B)),
                                      v128);
                    cbh[half] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vcbr, R), _mm256_mul_ps(vcbg, G)),
                                              _mm256_mul_ps(vcbb, B));
                    crh[half] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vcrr, R), _mm256_mul_ps(vcrg, G)),
                                              _mm256_mul_ps(vcrb, B));
                }
                cb_pairs[r] = pair_sums(cbh[0], cbh[1]);
                cr_pairs[r] = pair_sums(crh[0], crh[1]);
            }
            for (int blk = 0; blk < 4; ++blk) {
                dct_quantise_avx2(y[blk], t.divisor_t[0], coef, nz);
                code_block(coef, order, nz, pred[0], t.dc[0], t.ac[0], w);
            }
            __m256 c[8];
            for (int r = 0; r < 8; ++r)
                c[r] = _mm256_mul_ps(_mm256_add_ps(cb_pairs[2 * r], cb_pairs[2 * r + 1]), quarter);
            dct_quantise_avx2(c, t.divisor_t[1], coef, nz);
            code_block(coef, order, nz, pred[1], t.dc[1], t.ac[1], w);
            for (int r = 0; r < 8; ++r)
                c[r] = _mm256_mul_ps(_mm256_add_ps(cr_pairs[2 * r], cr_pairs[2 * r + 1]), quarter);
            dct_quantise_avx2(c, t.divisor_t[1], coef, nz);
            code_block(coef, order, nz, pred[2], t.dc[1], t.ac[1], w);
        }
    }
}

#endif

void write_headers(Output& o, const Tables& t, std::uint32_t width, std::uint32_t height) {
    static constexpr std::uint8_t app0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                                            0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    o.put_all(app0, sizeof app0);
    o.put16(0xFFDB);
    o.put16(132);
    for (int c = 0; c < 2; ++c) {
        o.put(static_cast<std::uint8_t>(c));
        for (int k = 0; k < 64; ++k) o.put(t.quant[c][zigzag_natural[k]]);
    }
    o.put16(0xFFC0);
    o.put16(17);
    o.put(8);
    o.put16(height);
    o.put16(width);
    static constexpr std::uint8_t components[] = {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    o.put_all(components, sizeof components);
    struct Dht {
        std::uint8_t class_id;
        const std::uint8_t* bits;
        const std::uint8_t* values;
        std::size_t count;
    };
    const Dht dht[4] = {{0x00, dc_luma_bits, dc_values, 12},
                        {0x10, ac_luma_bits, ac_luma_values, 162},
                        {0x01, dc_chroma_bits, dc_values, 12},
                        {0x11, ac_chroma_bits, ac_chroma_values, 162}};
    for (const auto& d : dht) {
        o.put16(0xFFC4);
        o.put16(static_cast<unsigned>(19 + d.count));
        o.put(d.class_id);
        o.put_all(d.bits, 16);
        o.put_all(d.values, d.count);
    }
    static constexpr std::uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02,
                                           0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    o.put_all(sos, sizeof sos);
}

void encode_scan(const std::uint8_t* px, std::uint32_t width, std::uint32_t rows, const Tables& t, Output& o,
                 BitWriter& w, int (&pred)[3], bool allow_vector) {
#ifdef ZANUR_JPEG_X86
    if (allow_vector && have_avx2_bits())
        encode_scan_avx2(px, width, rows, t, o, w, pred);
    else
        encode_scan_portable(px, width, rows, t, o, w, pred);
#else
    (void)allow_vector;
    encode_scan_portable(px, width, rows, t, o, w, pred);
#endif
}

// The whole picture from `pixels`, or band by band from `bands` when given.
// The file is left in the calling thread's buffer, valid until the thread's next picture.
Result<std::span<const std::uint8_t>, vexo::VexoError> encode_in_place(std::span<const std::uint8_t> pixels,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::uint8_t quality, bool allow_vector,
                                                                 const JpegBands* bands = nullptr) {
    if (width == 0 || height == 0 || width % 16 != 0 || height % 16 != 0 || width > 0xFFF0 || height > 0xFFF0 ||
        (!bands && pixels.size() / 4 / width < height) || (bands && (bands->rows == 0 || bands->rows % 16 != 0)))
        return err(vexo::VexoError::protocol("dimensions JPEG invalides"));
    Tables t;
    build_tables(t, quality);
    thread_local std::vector<std::uint8_t> buffer;
    Output o{buffer};
    o.bytes.resize(std::max(o.bytes.size(), std::size_t{width} * height / 4 + 1024));
    write_headers(o, t, width, height);
    BitWriter w{o.bytes.data() + o.used};
    int pred[3] = {0, 0, 0};
    if (!bands) {
        encode_scan(pixels.data(), width, height, t, o, w, pred, allow_vector);
    } else {
        std::vector<std::uint8_t> own;
        std::vector<std::uint8_t>& band = bands->buffer ? *bands->buffer : own;
        const std::size_t band_bytes = std::size_t{width} * bands->rows * 4;
        if (band.size() < band_bytes) band.resize(band_bytes);
        for (std::uint32_t first = 0; first < height; first += bands->rows) {
            const std::uint32_t rows = std::min(bands->rows, height - first);
            bands->fill(first, rows, band.data());
            encode_scan(band.data(), width, rows, t, o, w, pred, allow_vector);
        }
    }
    o.used = static_cast<std::size_t>(w.out - o.bytes.data());
    o.ensure(32);
    w.out = o.bytes.data() + o.used;
    w.finish();
    o.used = static_cast<std::size_t>(w.out - o.bytes.data());
    o.put16(0xFFD9);
    return std::span<const std::uint8_t>(o.bytes.data(), o.used);
}

Result<std::vector<std::uint8_t>, vexo::VexoError> encode(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                    std::uint32_t height, std::uint8_t quality, bool allow_vector,
                                                    const JpegBands* bands = nullptr) {
    auto file = encode_in_place(pixels, width, height, quality, allow_vector, bands);
    if (!file) return err(file.error());
    return std::vector<std::uint8_t>(file->begin(), file->end());
}

}  // namespace

Result<std::vector<std::uint8_t>, vexo::VexoError> jpeg_encode(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                         std::uint32_t height, std::uint8_t quality) {
    return encode(pixels, width, height, quality, true);
}


Result<std::vector<std::uint8_t>, vexo::VexoError> jpeg_encode_bands(std::uint32_t width, std::uint32_t height,
                                                               std::uint8_t quality, const JpegBands& bands) {
    return encode({}, width, height, quality, true, &bands);
}

Result<std::span<const std::uint8_t>, vexo::VexoError> jpeg_encode_bands_in_place(std::uint32_t width,
                                                                            std::uint32_t height,
                                                                            std::uint8_t quality,
                                                                            const JpegBands& bands) {
    return encode_in_place({}, width, height, quality, true, &bands);
}

std::array<std::uint8_t, 64> scaled_table(int component, std::uint8_t quality) {
    return scale_table(component == 0 ? base_luma : base_chroma, quality);
}

Result<std::vector<std::uint8_t>, vexo::VexoError> encode_portable(std::span<const std::uint8_t> pixels,
                                                             std::uint32_t width, std::uint32_t height,
                                                             std::uint8_t quality) {
    return encode(pixels, width, height, quality, false);
}

}  // namespace zanur::codec

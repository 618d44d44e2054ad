// Block averages of 4-byte pixels for any shrink ratio whose blocks are small (at most 256
// pixels), shared by the screen codec's down-scaling and the capture's resampler: first the
// column sums of a block's rows, then each output pixel from the sums of its columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zanur {

// The largest block (rows × columns) these take: sums stay in 16 bits and the division by a
// multiply is exact.
inline constexpr std::uint32_t box_average_max_block = 256;

// The columns of each output pixel of a row, made once per output width. Output x averages the
// column sums [start[x], start[x] + count[x]).
class BoxColumns {
public:
    BoxColumns(std::vector<std::uint32_t> start, std::vector<std::uint32_t> count, std::uint32_t source_width);

    std::uint32_t width() const { return static_cast<std::uint32_t>(count_.size()); }
    std::uint32_t max_count() const { return max_count_; }
    // Column sums for this: source width + 1 pixels (four 16-bit sums each), the last one zero.
    std::vector<std::uint16_t> sums_buffer() const { return std::vector<std::uint16_t>(4 * (std::size_t{source_width_} + 1), 0); }

private:
    friend void box_average_row(const std::uint16_t*, BoxColumns&, std::uint32_t, bool, std::uint32_t,
                                std::uint8_t*);
    std::vector<std::uint32_t> start_, count_;
    std::uint32_t source_width_;
    std::uint32_t max_count_ = 1;
    // Up to four columns per pixel read without a branch: the unused ones read the zero pixel.
    std::uint32_t taps_ = 0;
    std::vector<std::uint32_t> tap_;
    // Multiplier and bias of each output pixel, for the two row counts last used (a ratio's
    // blocks have at most two heights).
    struct Divisors {
        std::uint32_t rows = 0;
        bool rounding = false;
        std::vector<std::uint32_t> multiplier, bias;
        // Blocks of at most 16 pixels divide in 16 bits: the multiplier and bias of every
        // output pixel repeated for its four bytes (empty for larger blocks).
        std::vector<std::uint16_t> multiplier16, bias16;
    };
    Divisors divisors_[2];
    const Divisors& divisors(std::uint32_t rows, bool rounding);
};

// sums[i] = the sum of byte i of the `count` rows (1..256), for i < bytes.
void box_column_sums(const std::uint8_t* const* rows, std::uint32_t count, std::size_t bytes, std::uint16_t* sums);

// One output row of columns.width() pixels from `sums` (a columns.sums_buffer()) over `rows` rows:
// each byte is floor((sum + bias) / n) with n = rows × count[x] and bias n / 2 when
// `round_half_up`, else 0; rows × columns.max_count() is at most box_average_max_block. Each
// output pixel, as a little-endian word, is then ORed with `or_mask`.
void box_average_row(const std::uint16_t* sums, BoxColumns& columns, std::uint32_t rows, bool round_half_up,
                     std::uint32_t or_mask, std::uint8_t* out);

}  // namespace zanur

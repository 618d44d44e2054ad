// RGB to planar 4:4:4 Y, Cb, Cr: BT.709 coefficients, limited range, integer arithmetic with
// rounding. Large frames are split by rows over a few short-lived threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "video-encode/encoder_types.hpp"

namespace zanur::video_encode::yuv {

// Three full-resolution planes, rows contiguous (pitch = plane_width), zero-filled.
struct YuvPlanes {
    std::vector<std::uint8_t> y, cb, cr;
    std::size_t plane_width = 0;
    std::size_t plane_height = 0;

    static YuvPlanes make(std::size_t width, std::size_t height);
};

struct Ycc {
    std::uint8_t y, cb, cr;
    bool operator==(const Ycc&) const = default;
};

// The formula for one pixel.
Ycc convert_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Converts as many rows as the pieces hold (each piece holds whole rows of `width` bytes),
// starting at source row `first_row`. Vector instructions for 16 pixels at a time.
void convert_rows(const CpuFrame& frame, std::size_t first_row, std::span<std::uint8_t> y,
                  std::span<std::uint8_t> cb, std::span<std::uint8_t> cr, std::size_t width);
// The same, pixel by pixel.
void convert_rows_scalar(const CpuFrame& frame, std::size_t first_row, std::span<std::uint8_t> y,
                         std::span<std::uint8_t> cb, std::span<std::uint8_t> cr, std::size_t width);

// Converts the whole frame into planes of its size, on up to min(processors, 4) threads of
// at least 64 rows each.
void convert_frame(const CpuFrame& frame, YuvPlanes& planes);
// The same with a given processor count (0 counts as 1).
void convert_frame(const CpuFrame& frame, YuvPlanes& planes, unsigned processors);

// How the rows are split: the thread count (below 2 means the calling thread) and rows each.
struct RowSplit {
    std::size_t threads;
    std::size_t chunk_rows;
};
RowSplit split_rows(std::size_t height, unsigned processors);

}  // namespace zanur::video_encode::yuv

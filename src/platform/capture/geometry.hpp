// Size rules of screen capture: the caller's request limits, the output size of a monitor,
// dirty rectangles in output coordinates and the read-back level of a mip chain.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zanur::capture {

struct CaptureRequest {
    std::uint32_t max_width = 65536;
    std::uint32_t fps = 30;
    friend bool operator==(const CaptureRequest&, const CaptureRequest&) = default;
};

// The capture worker's initial request: (65,536, 30).
CaptureRequest default_capture_request();

// The controller's request made safe: width 64..=65,536, fps 1..=60.
CaptureRequest clamp_capture_request(std::uint32_t max_width, std::uint32_t fps);

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// Output size of a monitor of w × h desktop pixels under `max_width`: the width capped,
// the height in proportion rounded half up, both even. Nothing when the monitor is empty or
// the image would be narrower or lower than 2 pixels.
std::optional<OutputSize> output_size(std::int64_t w, std::int64_t h, std::uint32_t max_width);

struct Rect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Changed rectangles of a desktop image (desktop size) in output coordinates: clipped when
// the sizes match, else scaled and grown by one pixel on each side so that the area stays
// covered after resampling.
std::vector<Rect> dirty_to_output(const std::vector<Rect>& rects, std::uint32_t desktop_w, std::uint32_t desktop_h,
                                  OutputSize out);

// The mip level to read back: the smallest level still at least the output size.
// `rotated` swaps the output's sides (quarter turns 1 and 3).
std::uint32_t choose_mip_level(std::uint32_t mip_levels, std::uint32_t tex_w, std::uint32_t tex_h, OutputSize out,
                               bool rotated, bool has_view);

}  // namespace zanur::capture

// A media type: what a transform's stream carries (raw NV12 frames or H.264), with the frame
// and colour attributes that encoder set-up negotiates.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zanur::video_encode::media {

enum class Subtype : std::uint8_t { nv12, h264 };

struct ColourAttributes {
    std::uint32_t yuv_matrix = 1;     // 1 = BT.709
    std::uint32_t nominal_range = 2;  // 2 = 16..235
    std::uint32_t primaries = 2;      // 2 = BT.709
    std::uint32_t transfer = 5;       // 5 = BT.709
    bool operator==(const ColourAttributes&) const = default;
};

struct MediaType {
    Subtype subtype = Subtype::nv12;
    std::uint32_t width = 0, height = 0;
    std::uint32_t fps_num = 0, fps_den = 1;
    std::uint32_t pixel_aspect_num = 1, pixel_aspect_den = 1;
    std::uint32_t interlace_mode = 2;  // progressive
    std::optional<std::uint32_t> avg_bitrate;
    std::optional<std::uint32_t> profile;  // 66 Baseline, 77 Main, 100 High
    std::optional<ColourAttributes> colour;
    std::optional<std::uint32_t> default_stride;
    std::vector<std::uint8_t> sequence_header;  // output types: the stream's parameter sets
};

}  // namespace zanur::video_encode::media

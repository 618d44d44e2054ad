// Readers of encoded access units that verify and post-process encoder output without
// decoding it: Annex B splitting, conformance of one access unit to its codec and keyframe
// flag, the VP9 uncompressed header, the HEVC SPS chroma format, the non-reference test and
// the removal of H.264 prefix NAL units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "video-encode/codec_id.hpp"

namespace zanur::video_encode::bitstream {

using Bytes = std::span<const std::uint8_t>;

// One NAL unit: start and length within the access unit (the length may be 0).
struct NalView {
    std::size_t start = 0;
    std::size_t length = 0;
    Bytes in(Bytes au) const { return au.subspan(start, length); }
};

struct Vp9Header {
    std::uint8_t profile = 0;
    bool show_existing_frame = false;
    bool show_frame = false;
    bool is_keyframe = false;
    // Key frames only.
    struct Colour {
        std::uint8_t color_space = 0;
        std::uint8_t color_range = 0;
        std::uint8_t subsampling_x = 0;
        std::uint8_t subsampling_y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::optional<Colour> colour;
};

// A static text naming the rule an access unit broke.
struct CheckError {
    std::string_view text;
};
inline std::string_view display_text(CheckError e) { return e.text; }

std::vector<NalView> split_annexb(Bytes data);
Result<void, CheckError> check_access_unit(CodecId codec, Bytes data, bool keyframe);
Result<Vp9Header, CheckError> parse_vp9_header(Bytes data);
// `nal` includes its two-byte header; none unless it is an SPS that can be read that far.
std::optional<std::uint32_t> hevc_sps_chroma_format(Bytes nal);
bool is_discardable(CodecId codec, Bytes data);
// The access unit without its type-14 units, every unit behind a 4-byte start code; none
// when there is no prefix unit to strip.
std::optional<std::vector<std::uint8_t>> strip_prefix_nals(Bytes data);

}  // namespace zanur::video_encode::bitstream

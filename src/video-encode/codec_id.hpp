// The codec ids that host and controller negotiate, with their wire texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zanur::video_encode {

enum class CodecId : std::uint8_t {
    h264_420 = 0,
    hevc_444 = 1,
    vp9_420 = 2,
    vp9_444 = 3,
};

// "h264-420", "hevc-444", "vp9-420" or "vp9-444".
std::string_view id_string(CodecId codec);

// The codec whose id string is exactly `text` (case-sensitive); none otherwise.
std::optional<CodecId> parse_codec_id(std::string_view text);

}  // namespace zanur::video_encode

#include "video-encode/codec_id.hpp"

#include <array>

namespace zanur::video_encode {

namespace {
constexpr std::array<std::string_view, 4> ids = {"h264-420", "hevc-444", "vp9-420", "vp9-444"};
}

std::string_view id_string(CodecId codec) { return ids.at(static_cast<std::size_t>(codec)); }

std::optional<CodecId> parse_codec_id(std::string_view text) {
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == text) return static_cast<CodecId>(i);
    return std::nullopt;
}

}  // namespace zanur::video_encode

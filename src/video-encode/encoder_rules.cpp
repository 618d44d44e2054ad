#include "video-encode/encoder_rules.hpp"

#include <algorithm>

namespace zanur::video_encode {

namespace {

// The three size rules shared by configurations and frames, as texts.
const char* size_fault(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return "dimensions nulles";
    if (width % 2 != 0 || height % 2 != 0) return "dimensions impaires";
    if (width > max_width || height > max_height) return "dimensions au-delà de 3840 × 4096";
    return nullptr;
}

}  // namespace

Result<void, EncodeError> check_fps(std::uint32_t fps) {
    if (fps < 1 || fps > 240) return err(EncodeError::invalid_settings("cadence hors de 1..=240"));
    return {};
}

Result<void, EncodeError> check_config(const EncoderConfig& config) {
    if (const char* fault = size_fault(config.width, config.height))
        return err(EncodeError::invalid_settings(fault));
    if (auto fps = check_fps(config.fps); !fps) return fps;
    if (config.temporal_layers < 1 || config.temporal_layers > 2)
        return err(EncodeError::invalid_settings("couches temporelles hors de 1..=2"));
    switch (config.codec) {
        case CodecId::h264_420:
            if (config.chroma_444) return err(EncodeError::unsupported("H.264 4:4:4 non pris en charge"));
            break;
        case CodecId::hevc_444:
            break;
        case CodecId::vp9_420:
        case CodecId::vp9_444:
            if (config.chroma_444 != (config.codec == CodecId::vp9_444))
                return err(EncodeError::invalid_settings("chroma différent de celui du codec VP9"));
            break;
    }
    return {};
}

Result<void, EncodeError> check_frame_size(std::uint32_t width, std::uint32_t height) {
    if (const char* fault = size_fault(width, height)) return err(EncodeError::invalid_frame(fault));
    return {};
}

Result<void, EncodeError> check_cpu_frame(const CpuFrame& frame) {
    if (auto size = check_frame_size(frame.width, frame.height); !size) return size;
    const std::size_t row = std::size_t(frame.width) * 4;
    if (frame.stride < row) return err(EncodeError::invalid_frame("pas de ligne trop court"));
    if (frame.pixels.size() < frame.stride * (frame.height - 1) + row)
        return err(EncodeError::invalid_frame("tampon trop court"));
    return {};
}

Result<std::int32_t, EncodeError> native_bitrate(std::uint32_t requested) {
    if (requested > 0x7FFF'FFFFu) return err(EncodeError::invalid_settings("débit"));
    return static_cast<std::int32_t>(std::max(requested, bitrate_floor));
}

Result<std::int64_t, EncodeError> TimestampSequence::next(std::int64_t timestamp_us) {
    if (timestamp_us < 0) return err(EncodeError::invalid_frame("horodatage"));
    std::int64_t effective = timestamp_us;
    if (last_ && effective <= *last_) effective = *last_ + 1;
    last_ = effective;
    return effective;
}

}  // namespace zanur::video_encode

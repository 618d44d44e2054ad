#include "host/video/frame_input.hpp"

#include <algorithm>

#include "codec/scale.hpp"
#include "video-encode/codec_id.hpp"

namespace zanur::host::video {

std::uint32_t clamp_bitrate(std::int64_t bits_per_second) {
    return std::uint32_t(std::clamp<std::int64_t>(bits_per_second, 100'000, 4'294'967'295));
}

std::uint32_t clamp_fps(std::uint32_t fps) { return std::clamp<std::uint32_t>(fps, 1, 240); }

bool is_444(std::uint8_t codec) {
    return codec == std::uint8_t(video_encode::CodecId::hevc_444) || codec == std::uint8_t(video_encode::CodecId::vp9_444);
}

std::optional<CpuInput> cpu_input(const capture::FramePtr& frame, std::pair<std::uint32_t, std::uint32_t> size) {
    const auto* pixels = frame->pixels();
    const std::uint32_t w = frame->width(), h = frame->height();
    if (!pixels || pixels->size() < std::size_t(w) * h * 4) return std::nullopt;
    auto ref = std::make_shared<FrameRef>();
    std::size_t stride = std::size_t(w) * 4;
    if (w <= MAX_ENCODE_WIDTH) {
        ref->frame = frame;
        ref->width = w;
        ref->height = h;
    } else {
        auto reduced = codec::downscale_rgba_area(*pixels, w, h, MAX_ENCODE_WIDTH);
        if (!reduced) return std::nullopt;
        ref->scaled = std::move(reduced->pixels);
        ref->width = MAX_ENCODE_WIDTH;
        ref->height = reduced->height;
        stride = std::size_t(MAX_ENCODE_WIDTH) * 4;
    }
    if (size.first > ref->width || size.second > ref->height) return std::nullopt;
    const auto* bytes = ref->pixels();
    CpuInput input;
    input.frame.pixels = std::span<const std::uint8_t>(bytes->data(), bytes->size());
    input.frame.stride = stride;
    input.frame.width = size.first;
    input.frame.height = size.second;
    input.frame.rgba_order = true;
    input.ref = std::move(ref);
    return input;
}

}  // namespace zanur::host::video

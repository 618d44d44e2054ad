// The records that cross the encoder interface: configuration, frames in memory, handles on
// graphics objects and encoded access units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video-encode/codec_id.hpp"

namespace zanur::video_encode {

namespace media {
class Device;
class Texture;
}  // namespace media

enum class GpuKind : std::uint8_t { device = 1, texture = 2 };

// A graphics object from the capture side. `object` is the pointer as handed in; `owner`,
// when present, keeps the object alive while the handle exists.
struct GpuHandle {
    void* object = nullptr;
    std::shared_ptr<const void> owner;
    GpuKind kind = GpuKind::device;
};

// A device handle and a texture handle. Without a counted reference to be had, the handle
// is built without an owner.
GpuHandle wrap_gpu_handle_a(media::Device* device);
GpuHandle wrap_gpu_handle_b(media::Texture* texture);

struct EncoderConfig {
    std::optional<GpuHandle> gpu;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitrate = 0;  // bits per second
    std::uint32_t fps = 0;
    std::uint8_t temporal_layers = 1;
    CodecId codec = CodecId::h264_420;
    bool chroma_444 = false;
};

// A frame in memory, borrowed for one encode call. Four bytes per pixel: R, G, B, A when
// `rgba_order` is set, else B, G, R, A; the fourth byte is never read.
struct CpuFrame {
    std::span<const std::uint8_t> pixels;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool rgba_order = false;
};

// One access unit (Annex B for H.264 and HEVC).
struct EncodedUnit {
    std::vector<std::uint8_t> data;
    std::int64_t timestamp_us = 0;
    std::uint64_t latency_us = 0;  // submission to delivery; 0 when unmatched
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool keyframe = false;
    bool discardable = false;  // no other picture references it
};

}  // namespace zanur::video_encode

// Finding encoder transforms: enumeration by category, flags and stream subtypes (the
// hardware encoders, optionally those of one adapter), and the software H.264 encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "video-encode/media/transform.hpp"

namespace zanur::video_encode::media {

enum class Category : std::uint8_t { video_encoder, video_decoder };

inline constexpr std::uint32_t enum_sync = 0x1;
inline constexpr std::uint32_t enum_async = 0x2;
inline constexpr std::uint32_t enum_hardware = 0x4;
inline constexpr std::uint32_t enum_sort_and_filter = 0x40;

// An activation object: builds its transform on demand.
class Activate {
public:
    virtual ~Activate() = default;
    virtual Status activate_object(std::unique_ptr<Transform>& transform) = 0;
    virtual void shutdown_object() = 0;
};

// Starts and stops the media layer (counted; nothing to do on this platform).
Status startup();
void shutdown();

Status enum_transforms(Category category, std::uint32_t flags, Subtype input, Subtype output,
                       std::optional<std::uint64_t> adapter_luid, std::vector<std::unique_ptr<Activate>>& found);

// The software H.264 encoder: synchronous, over libx264.
std::unique_ptr<Transform> create_software_h264_encoder();
// The hardware-class H.264 encoder: asynchronous, over libopenh264.
std::unique_ptr<Transform> create_async_h264_encoder();

}  // namespace zanur::video_encode::media

// A media sample: one buffer of bytes (or one texture subresource) with its time and duration
// in 100-ns units.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "video-encode/media/gpu.hpp"

namespace zanur::video_encode::media {

struct Sample {
    std::vector<std::uint8_t> bytes;  // the buffer; its capacity is the buffer's maximum length
    std::size_t current_length = 0;   // bytes of `bytes` in use
    std::shared_ptr<Texture> texture; // set for samples that live on a device
    std::uint32_t subresource = 0;
    std::int64_t time = 0;
    std::int64_t duration = 0;
};

}  // namespace zanur::video_encode::media

// The encoder parameters that codec negotiation produces for a whole encode session, and what
// one peer session asks of the video hub.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zanur::host::video {

struct EncoderSettings {
    std::int64_t target_bitrate = 0;   // bit/s
    std::int64_t refresh_bitrate = 0;  // bit/s
    std::uint32_t frame_rate = 0;
    std::uint8_t temporal_layers = 1;  // 1 or 2
    std::uint8_t codec = 0;            // video_encode::CodecId
    bool track_tiles = false;          // access units carry their changed-tile bitmap
    bool overlay_refresh = false;      // every peer sharpens settled tiles itself: no refinement
    friend bool operator==(const EncoderSettings&, const EncoderSettings&) = default;
};

struct PeerVideoParams {
    std::vector<std::string> codecs;  // codec ids the controller decodes
    std::int64_t target_bitrate = 0;
    std::int64_t refresh_bitrate = 0;
    std::uint32_t frame_rate = 0;
    bool tile_overlay = false;
    friend bool operator==(const PeerVideoParams&, const PeerVideoParams&) = default;
};

}  // namespace zanur::host::video

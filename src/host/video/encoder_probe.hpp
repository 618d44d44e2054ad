// Which video codecs the host can encode: the encoder factory's two codec lists and the
// probe that merges them at engine start.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "video-encode/new_encoder.hpp"

namespace zanur::host::video {

// Codec identifiers: 0 "h264-420", 1 "hevc-444", 2 "vp9-420", 3 "vp9-444".
std::string_view codec_text(std::uint8_t id);

// The video encoders as the host sees them: which codecs it offers (loading and trying hardware
// encoders is slow, so the engine asks on the blocking pool) and the creation of encoders.
class EncoderFactory {
public:
    virtual ~EncoderFactory() = default;
    // The codecs of the general-purpose encoders.
    virtual std::vector<std::uint8_t> standard_codecs() = 0;
    // The codecs of the 4:4:4 hardware encoder.
    virtual std::vector<std::uint8_t> hw444_codecs() = 0;
    // What the 4:4:4 hardware encoder's probe found, for the logs.
    virtual std::string hw444_probe_detail() { return {}; }
    // A new encoder for `config`; the encoder threads call this.
    virtual Result<std::unique_ptr<video_encode::VideoEncoder>, video_encode::EncodeError> new_encoder(
        const video_encode::EncoderConfig& config);
};

// The 4:4:4 codecs first when `hw444_main` is set (its probe's line goes to the host log), then
// the standard ones it does not hold.
std::vector<std::uint8_t> probe_encoders(EncoderFactory& encoders, bool hw444_main);

}  // namespace zanur::host::video

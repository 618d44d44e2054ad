// Which video codecs the host can encode: the encoder factory's two codec lists and the
// probe that merges them at engine start.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zanur::host::engine {

// Codec identifiers: 0 "h264-420", 1 "hevc-444", 2 "vp9-420", 3 "vp9-444".
std::string_view codec_text(std::uint8_t id);

// What the engine asks of the video encoders at start; loading and trying hardware encoders
// is slow, so both calls run on the blocking pool.
class EncoderFactory {
public:
    virtual ~EncoderFactory() = default;
    // The codecs of the general-purpose encoders.
    virtual std::vector<std::uint8_t> standard_codecs() = 0;
    // The codecs of the 4:4:4 hardware encoder.
    virtual std::vector<std::uint8_t> hw444_codecs() = 0;
};

// The 4:4:4 codecs first when `hw444_main` is set, then the standard ones it does not hold.
std::vector<std::uint8_t> probe_encoders(EncoderFactory& encoders, bool hw444_main);

}  // namespace zanur::host::engine

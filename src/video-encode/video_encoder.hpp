// VideoEncoder: one encoder session behind one interface, owned and used by one thread at a
// time. Callers ask accepts_textures() before choosing encode_texture() over encode().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "video-encode/encode_error.hpp"
#include "video-encode/encoder_types.hpp"

namespace zanur::video_encode {

using UnitResult = Result<std::optional<EncodedUnit>, EncodeError>;
using UnitsResult = Result<std::vector<EncodedUnit>, EncodeError>;
using VoidResult = Result<void, EncodeError>;

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    virtual bool capability_a() const = 0;
    virtual bool capability_b() const = 0;
    // The target bitrate last requested.
    virtual std::uint32_t bitrate() const = 0;
    // Submits one frame; none when no unit is ready yet.
    virtual UnitResult encode(const CpuFrame& frame, std::int64_t timestamp_us) = 0;
    virtual bool accepts_textures() const = 0;
    virtual UnitResult encode_texture(GpuHandle texture, std::uint32_t width, std::uint32_t height,
                                      std::int64_t timestamp_us) = 0;
    // Units that became ready since the last call.
    virtual UnitsResult poll_output() = 0;
    // Submitted frames still awaited that are at most 0.5 s old.
    virtual std::size_t pending() const = 0;
    // Whether the last frame given was left untaken because the encoder was still busy: it must
    // be given again, since a still screen brings no next frame. Encoders that code every frame
    // before encode() returns never leave one.
    virtual bool input_refused() const { return false; }
    // The next submitted frame is coded as a keyframe.
    virtual void request_keyframe() = 0;
    virtual std::optional<double> quality_score() const = 0;
    // Applied at the next submission.
    virtual VoidResult set_bitrate(std::uint32_t bits_per_second) = 0;
    virtual VoidResult set_fps(std::uint32_t fps) = 0;
};

}  // namespace zanur::video_encode

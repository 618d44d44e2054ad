// Rules every encoder shares: the configuration check, the geometry check of a submitted
// frame, strictly increasing timestamps and the bitrate floor handed to native code.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "video-encode/encode_error.hpp"
#include "video-encode/encoder_types.hpp"

namespace zanur::video_encode {

inline constexpr std::uint32_t max_width = 3840;
inline constexpr std::uint32_t max_height = 4096;
inline constexpr std::uint32_t bitrate_floor = 100'000;

// The configuration rules in their fixed order; the first failure is returned.
Result<void, EncodeError> check_config(const EncoderConfig& config);

// The size rules of a submitted frame (zero, odd, too large), as InvalidFrame.
Result<void, EncodeError> check_frame_size(std::uint32_t width, std::uint32_t height);

// The frame's size rules, then its stride and buffer length.
Result<void, EncodeError> check_cpu_frame(const CpuFrame& frame);

// max(requested, 100 000); a value that is negative as a signed 32-bit number fails ("débit").
Result<std::int32_t, EncodeError> native_bitrate(std::uint32_t requested);

// 1..=240 or InvalidSettings "cadence hors de 1..=240".
Result<void, EncodeError> check_fps(std::uint32_t fps);

// Makes submitted timestamps strictly increasing: the first is kept, a later one not above
// the last effective one becomes that plus 1. Negative timestamps fail ("horodatage").
class TimestampSequence {
public:
    Result<std::int64_t, EncodeError> next(std::int64_t timestamp_us);
    std::optional<std::int64_t> last() const { return last_; }

private:
    std::optional<std::int64_t> last_;
};

}  // namespace zanur::video_encode

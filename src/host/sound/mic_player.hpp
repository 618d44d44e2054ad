// The controller's microphone on the host's speakers: packets taken in arrival order, late or
// repeated ones dropped, gaps filled (silence for PCM, concealment for Opus), Opus decoded and
// the samples queued on the output. Used from the session's task only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "host/sound/devices.hpp"
#include "opus-codec/decoder.hpp"
#include "vexo/error.hpp"

namespace zanur::host::sound {

// A gap in PCM packets is filled with at most one second of silence.
inline constexpr std::uint64_t MAX_SILENT_SAMPLES = 48'000;

struct DecoderNotCreated {};
struct DecoderFailed {};  // creation failed once: Opus packets are ignored from then on

struct MicPlayer {
    std::variant<DecoderNotCreated, opus::Decoder, DecoderFailed> decoder;
    std::vector<std::int16_t> pcm;        // reused for every packet
    std::vector<std::uint8_t> pcm_bytes;  // the same samples, little-endian
    std::optional<std::uint32_t> last_sequence;
    std::uint64_t samples_per_packet = opus::FRAME_SAMPLES;
    std::unique_ptr<MicOutput> output;
    std::function<void(std::string_view)> log;  // host log lines
};

// Opens the output; the error is the platform's text.
Result<MicPlayer, std::string> open_controller_mic_output(const MicOutputOpener& open);

// Plays one microphone message body; only a body that does not decode is an error.
Result<void, vexo::VexoError> play_controller_mic(MicPlayer& player, std::span<const std::uint8_t> body);

}  // namespace zanur::host::sound

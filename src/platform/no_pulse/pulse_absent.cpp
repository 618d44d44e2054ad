#include "platform/pulse/sound.hpp"

namespace zanur::pulse {

// Built without the PulseAudio client library: there is no sound system to open.
namespace {
audio::AudioFailure absent() { return audio::AudioFailure{"énumérateur", "PulseAudio absent"}; }
}  // namespace

audio::OutputSystemFactory output_system_factory() {
    return []() -> Result<std::unique_ptr<audio::OutputSystem>, audio::AudioFailure> { return err(absent()); };
}

audio::CaptureSystemFactory capture_system_factory() {
    return []() -> Result<std::unique_ptr<audio::CaptureSystem>, audio::AudioFailure> { return err(absent()); };
}

Result<std::unique_ptr<audio::AudioOutput>, platform::PlatformError> start_audio_output(audio::OutputTiming timing) {
    return audio::AudioOutput::start(output_system_factory(), std::move(timing));
}

Result<std::unique_ptr<audio::SoundCapture>, platform::PlatformError> start_sound_capture() {
    return audio::SoundCapture::start(capture_system_factory());
}

}  // namespace zanur::pulse

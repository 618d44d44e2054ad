// Sound on a Linux desktop through PulseAudio: playback on the default sink, and capture of
// the default sink's monitor (PulseAudio cannot leave one client's sound out of a monitor, so
// the per-process attempt always falls back).
#pragma once

#include "platform/audio/output.hpp"
#include "platform/audio/sound_capture.hpp"

namespace zanur::pulse {

// The sound systems (each made on the thread that uses it).
audio::OutputSystemFactory output_system_factory();
audio::CaptureSystemFactory capture_system_factory();

Result<std::unique_ptr<audio::AudioOutput>, platform::PlatformError> start_audio_output(
    audio::OutputTiming timing = {});
Result<std::unique_ptr<audio::SoundCapture>, platform::PlatformError> start_sound_capture();

}  // namespace zanur::pulse

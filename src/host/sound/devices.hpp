// The host's sound devices as the sound workers see them: the loopback capture of what the
// machine plays (forwarded to the controller) and the output that plays the controller's
// microphone. Each is opened through a function, so that tests give scripted devices and the
// application gives the platform's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "common/result.hpp"
#include "platform/audio/output.hpp"
#include "platform/error.hpp"
#include "platform/audio/sound_capture.hpp"

namespace zanur::platform {
class Backend;
}

namespace zanur::host::sound {

// One running loopback capture of the default output device: chunks of 48 kHz stereo 16-bit
// samples with the capture's own microsecond timestamps.
class LoopbackCapture {
public:
    virtual ~LoopbackCapture() = default;
    // The next chunk; TimedOut when none came within `limit`; Ended once the capture is lost.
    virtual audio::Received receive(std::chrono::milliseconds limit) = 0;
};

// The output the controller's microphone plays on: 48 kHz mono 16-bit little-endian samples.
class MicOutput {
public:
    virtual ~MicOutput() = default;
    // Queues `pcm` after `silent_samples` samples of silence; never waits for the device.
    virtual void push_samples(std::span<const std::uint8_t> pcm, std::uint64_t silent_samples) = 0;
};

using LoopbackOpener = std::function<Result<std::unique_ptr<LoopbackCapture>, platform::PlatformError>()>;
using MicOutputOpener = std::function<Result<std::unique_ptr<MicOutput>, platform::PlatformError>()>;

// Either may be empty: that sound feature is not offered.
struct SoundDevices {
    LoopbackOpener loopback;
    MicOutputOpener output;
};

using CaptureStarter = std::function<Result<std::unique_ptr<audio::SoundCapture>, platform::PlatformError>()>;
using OutputStarter = std::function<Result<std::unique_ptr<audio::AudioOutput>, platform::PlatformError>()>;

// Devices over the platform's sound capture and audio output.
SoundDevices sound_devices(CaptureStarter capture, OutputStarter output);

// The platform backend's capture and output (the backend is kept alive by the openers).
SoundDevices platform_sound(std::shared_ptr<platform::Backend> backend);

}  // namespace zanur::host::sound

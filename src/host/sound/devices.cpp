#include "host/sound/devices.hpp"

#include "platform/backend.hpp"

namespace zanur::host::sound {

namespace {

class PlatformLoopback final : public LoopbackCapture {
public:
    explicit PlatformLoopback(std::unique_ptr<audio::SoundCapture> capture) : capture_(std::move(capture)) {}
    audio::Received receive(std::chrono::milliseconds limit) override { return capture_->receive(limit); }

private:
    std::unique_ptr<audio::SoundCapture> capture_;
};

class PlatformMicOutput final : public MicOutput {
public:
    explicit PlatformMicOutput(std::unique_ptr<audio::AudioOutput> output) : output_(std::move(output)) {}
    void push_samples(std::span<const std::uint8_t> pcm, std::uint64_t silent_samples) override {
        (void)output_->push_samples(pcm, silent_samples);
    }

private:
    std::unique_ptr<audio::AudioOutput> output_;
};

}  // namespace

SoundDevices sound_devices(CaptureStarter capture, OutputStarter output) {
    SoundDevices d;
    d.loopback = [capture = std::move(capture)]() -> Result<std::unique_ptr<LoopbackCapture>, platform::PlatformError> {
        auto started = capture();
        if (!started) return err(started.error());
        return std::unique_ptr<LoopbackCapture>(std::make_unique<PlatformLoopback>(std::move(started).value()));
    };
    d.output = [output = std::move(output)]() -> Result<std::unique_ptr<MicOutput>, platform::PlatformError> {
        auto started = output();
        if (!started) return err(started.error());
        return std::unique_ptr<MicOutput>(std::make_unique<PlatformMicOutput>(std::move(started).value()));
    };
    return d;
}

SoundDevices platform_sound(std::shared_ptr<platform::Backend> backend) {
    return sound_devices([backend] { return backend->start_sound_capture(); },
                         [backend] { return backend->start_audio_output(); });
}

}  // namespace zanur::host::sound

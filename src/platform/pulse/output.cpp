#include "platform/pulse/connection.hpp"
#include "platform/pulse/library.hpp"
#include "platform/pulse/sound.hpp"

#include <pulse/simple.h>

#include <algorithm>
#include <vector>

namespace zanur::pulse {

namespace {

using audio::AudioFailure;

constexpr pa_sample_spec SPEC{PA_SAMPLE_S16LE, 48'000, 2};
// The server keeps the stream 40 ms ahead, the most the output wants queued in the device.
constexpr std::uint32_t BUFFER_BYTES = audio::FILL_TARGET_FRAMES * 4;

// Playback through PulseAudio's simple API, whose own loop keeps the server's flow control
// (driving a stream's requests by polling every 10 ms left the server waiting on a request
// that was never met, and it stopped playing the stream).
class Device final : public audio::OutputDevice {
public:
    Device(pa_simple* s, std::uint32_t frames)
        : s_(s), frames_(frames), scratch_(2 * static_cast<std::size_t>(std::max(frames, audio::FILL_TARGET_FRAMES))) {}
    ~Device() override { library().pa_simple_free(s_); }

    std::uint32_t buffer_frames() const override { return frames_; }

    // The server's latency counts the sink's own (up to seconds on an idle null sink), so it
    // cannot tell what the stream holds; instead the write blocks until the stream, kept 40 ms
    // ahead by the server, has room. Each pass offers a full 40 ms and the server paces it.
    std::optional<std::uint32_t> padding() override { return 0; }

    std::int16_t* get_buffer(std::uint32_t frames) override {
        if (2 * static_cast<std::size_t>(frames) > scratch_.size()) return nullptr;
        return scratch_.data();
    }

    bool release_buffer(std::uint32_t frames) override {
        int error = 0;
        return library().pa_simple_write(s_, scratch_.data(), static_cast<std::size_t>(frames) * 4, &error) == 0;
    }

    void stop() override {}

private:
    pa_simple* s_;
    std::uint32_t frames_;
    std::vector<std::int16_t> scratch_;  // the pass writes here, so it never allocates
};

class System final : public audio::OutputSystem {
public:
    Result<std::unique_ptr<audio::OutputDevice>, AudioFailure> open_default() override {
        // The server and its default sink first, so that a missing device names its own step.
        auto c = Connection::open("périphérique de sortie par défaut");
        if (!c.ok()) return err(c.error());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = BUFFER_BYTES;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        // No device name: the server's default sink, which the server follows when it changes.
        pa_simple* s = library().pa_simple_new(nullptr, "zanur-support", PA_STREAM_PLAYBACK, nullptr, "zanur-audio-out", &SPEC,
                                     nullptr, &attr, &error);
        if (!s) return err(AudioFailure{"initialisation", code_text(error)});
        return std::unique_ptr<audio::OutputDevice>(std::make_unique<Device>(s, BUFFER_BYTES / 4));
    }

    // The server moves a stream opened on the default sink to the new default itself.
    bool take_device_changed() override { return false; }
};

}  // namespace

audio::OutputSystemFactory output_system_factory() {
    return []() -> Result<std::unique_ptr<audio::OutputSystem>, AudioFailure> {
        return std::unique_ptr<audio::OutputSystem>(std::make_unique<System>());
    };
}

Result<std::unique_ptr<audio::AudioOutput>, platform::PlatformError> start_audio_output(audio::OutputTiming timing) {
    return audio::AudioOutput::start(output_system_factory(), std::move(timing));
}

}  // namespace zanur::pulse

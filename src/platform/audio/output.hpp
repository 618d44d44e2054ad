// Audio output: plays 16-bit mono PCM at 48 kHz on the default output device from one thread,
// "zanur-audio-out", that keeps the device fed from a SampleQueue, follows changes of the
// default device and reopens it after errors with a bounded back-off. When that thread gives
// up, the handle says so: pushes stop reporting success and `ended` gives the reason.
#pragma once

#include "common/result.hpp"
#include "platform/audio/error.hpp"
#include "platform/error.hpp"
#include "platform/audio/sample_queue.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace zanur::audio {

// One opened and started output stream: 2 channels of 16-bit samples at 48 kHz.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // The device buffer's size in frames.
    virtual std::uint32_t buffer_frames() const = 0;
    // Frames still queued in the device; nothing when the device failed.
    virtual std::optional<std::uint32_t> padding() = 0;
    // Room for `frames` interleaved stereo frames; null when the device failed.
    virtual std::int16_t* get_buffer(std::uint32_t frames) = 0;
    // Hands the frames written into the last buffer to the device; false on failure.
    virtual bool release_buffer(std::uint32_t frames) = 0;
    // Stops playback (errors ignored); the device is dropped next.
    virtual void stop() = 0;
};

// The backend's sound system, made and used on the output thread only.
class OutputSystem {
public:
    virtual ~OutputSystem() = default;
    // Opens and starts the default output device; the failure names its step.
    virtual Result<std::unique_ptr<OutputDevice>, AudioFailure> open_default() = 0;
    // True, once, when the default output device changed since the last open.
    virtual bool take_device_changed() = 0;
};

// Makes the sound system on the output thread (a failure's step is "énumérateur").
using OutputSystemFactory = std::function<Result<std::unique_ptr<OutputSystem>, AudioFailure>()>;

// The thread's pace; tests shorten it or give a sleep that only counts.
struct OutputTiming {
    std::chrono::milliseconds period{10};
    std::chrono::milliseconds backoff_base{100};
    std::chrono::milliseconds backoff_cap{2000};
    std::chrono::milliseconds healthy_reset{2000};
    std::uint32_t give_up_after = 7;  // the thread ends when failures are above this
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: really sleep
};

inline constexpr std::uint32_t FILL_TARGET_FRAMES = 1'920;

class AudioOutput {
public:
    // Starts the thread and returns once it has opened the device, or with the reason it could
    // not: "sortie audio : step : system error", the system's text of a thread that could not
    // be made, or "fil de sortie audio interrompu".
    static Result<std::unique_ptr<AudioOutput>, platform::PlatformError> start(OutputSystemFactory factory,
                                                                             OutputTiming timing = {});
    // Stops and joins the thread.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Queues samples after `missing_frames` samples of silence; never blocks beyond the queue's
    // lock. False once the output thread has ended: the samples will never be played.
    bool push_samples(std::span<const std::uint8_t> pcm, std::uint64_t missing_frames);

    // Why the output thread ended by itself (the device could not be reopened); nothing while
    // it runs.
    std::optional<platform::PlatformError> ended() const;
    // Waits up to `timeout` for the thread to end by itself; true when it has.
    bool wait_ended(std::chrono::milliseconds timeout) const;

    const SampleQueue& queue() const { return *queue_; }

private:
    struct Shared;
    AudioOutput(std::shared_ptr<SampleQueue> queue, std::shared_ptr<Shared> shared);
    static void run(std::shared_ptr<SampleQueue> queue, std::shared_ptr<Shared> shared, OutputSystemFactory factory,
                    OutputTiming timing, void* started);

    std::shared_ptr<SampleQueue> queue_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// One render pass: tops the device up to min(buffer, 1,920) queued frames from the queue.
bool render_pass(OutputDevice& device, SampleQueue& queue);

}  // namespace zanur::audio

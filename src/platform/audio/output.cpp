#include "platform/audio/output.hpp"

#include "common/blocking_channel.hpp"
#include "common/log.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace zanur::audio {

using platform::PlatformError;

struct AudioOutput::Shared {
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool ended = false;
    std::optional<PlatformError> reason;
};

using OutputStartReport = blocking_channel<Result<bool, PlatformError>>;

namespace {

std::chrono::milliseconds backoff(const OutputTiming& t, std::uint32_t failures) {
    auto wait = t.backoff_base;
    for (std::uint32_t i = 0; i < failures && wait < t.backoff_cap; ++i) wait *= 2;
    return std::min(wait, t.backoff_cap);
}

}  // namespace

bool render_pass(OutputDevice& device, SampleQueue& queue) {
    const auto queued = device.padding();
    if (!queued) return false;
    const std::uint32_t target = std::min(device.buffer_frames(), FILL_TARGET_FRAMES);
    if (*queued >= target) return true;
    const std::uint32_t n = target - *queued;
    std::int16_t* buffer = device.get_buffer(n);
    if (!buffer) return false;
    queue.fill(std::span<std::int16_t>(buffer, 2 * static_cast<std::size_t>(n)), n);
    return device.release_buffer(n);
}

AudioOutput::AudioOutput(std::shared_ptr<SampleQueue> queue, std::shared_ptr<Shared> shared)
    : queue_(std::move(queue)), shared_(std::move(shared)) {}

AudioOutput::~AudioOutput() {
    shared_->stop = true;
    if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<AudioOutput>, PlatformError> AudioOutput::start(OutputSystemFactory factory,
                                                                     OutputTiming timing) {
    auto queue = std::make_shared<SampleQueue>();
    auto shared = std::make_shared<Shared>();
    auto [report, started] = OutputStartReport::channel();
    std::unique_ptr<AudioOutput> out(new AudioOutput(queue, shared));
    try {
        out->thread_ = std::thread([queue, shared, factory = std::move(factory), timing = std::move(timing),
                                    report = std::move(report)]() mutable {
            run(std::move(queue), std::move(shared), std::move(factory), std::move(timing), &report);
        });
    } catch (const std::system_error& e) {
        return err(PlatformError::capture_failed(e.code().message()));
    }
    auto first = started.recv();
    if (!first) {
        out->thread_.join();
        return err(PlatformError::capture_failed("fil de sortie audio interrompu"));
    }
    if (!first->ok()) {
        out->thread_.join();
        return err(first->error());
    }
    return out;
}

void AudioOutput::run(std::shared_ptr<SampleQueue> queue, std::shared_ptr<Shared> shared, OutputSystemFactory factory,
                      OutputTiming timing, void* started_ptr) {
    pthread_setname_np(pthread_self(), "zanur-audio-out");
    // The report sender lives on this thread: if it ends before reporting, the starter sees
    // the channel close.
    OutputStartReport::Sender report = std::move(*static_cast<OutputStartReport::Sender*>(started_ptr));
    auto sleep = timing.sleep ? timing.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    auto fail_text = [](const AudioFailure& f) { return audio_error_text(OUTPUT_AREA, f); };

    auto system = factory();
    if (!system.ok()) {
        (void)report.send(err(PlatformError::capture_failed(fail_text(system.error()))));
        return;
    }
    auto first = (*system)->open_default();
    if (!first.ok()) {
        (void)report.send(err(PlatformError::capture_failed(fail_text(first.error()))));
        return;
    }
    std::unique_ptr<OutputDevice> device = std::move(*first);
    (void)report.send(true);
    { OutputStartReport::Sender done = std::move(report); }

    std::uint32_t failures = 0;
    std::chrono::milliseconds healthy{0};
    AudioFailure last_failure{"rendu", "échec du rendu"};
    auto close = [&] {
        device->stop();
        device.reset();
    };
    while (!shared->stop) {
        if (device) {
            if ((*system)->take_device_changed()) {
                auto next = (*system)->open_default();
                if (!next.ok()) {
                    last_failure = next.error();
                    close();
                    continue;
                }
                std::swap(device, *next);
                (*next)->stop();
            }
            if (!render_pass(*device, *queue)) {
                last_failure = AudioFailure{"rendu", "échec du rendu"};
                close();
                continue;
            }
            healthy += timing.period;
            if (healthy >= timing.healthy_reset) failures = 0;
            sleep(timing.period);
            continue;
        }
        if (failures > timing.give_up_after) {
            // Said out loud: pushed samples would otherwise keep "succeeding" into nothing.
            const auto error = PlatformError::capture_failed(
                std::string(log::in_language("sortie audio : abandon après ", "audio output: given up after ")) +
                std::to_string(failures) + std::string(log::in_language(" tentatives : ", " attempts: ")) + last_failure.step +
                std::string(log::in_language(" : ", ": ")) + last_failure.system);
            log::line(error.text());
            std::lock_guard g(shared->mutex);
            shared->reason = error;
            break;
        }
        for (auto left = backoff(timing, failures); left.count() > 0 && !shared->stop; left -= timing.period)
            sleep(std::min(left, timing.period));
        if (shared->stop) break;
        auto reopened = (*system)->open_default();
        if (reopened.ok()) {
            device = std::move(*reopened);
            healthy = std::chrono::milliseconds{0};
        } else {
            last_failure = reopened.error();
        }
        // A device that opens but fails again within the healthy time counts as well.
        ++failures;
    }
    if (device) close();
    std::lock_guard g(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
}

bool AudioOutput::push_samples(std::span<const std::uint8_t> pcm, std::uint64_t missing_frames) {
    queue_->push(pcm, missing_frames);
    return !ended();
}

std::optional<PlatformError> AudioOutput::ended() const {
    std::lock_guard g(shared_->mutex);
    return shared_->reason;
}

bool AudioOutput::wait_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock g(shared_->mutex);
    return shared_->changed.wait_for(g, timeout, [&] { return shared_->reason.has_value() && shared_->ended; });
}

}  // namespace zanur::audio

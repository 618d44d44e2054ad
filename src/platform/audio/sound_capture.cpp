#include "platform/audio/sound_capture.hpp"

#include "common/blocking_channel.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>

namespace zanur::audio {

using platform::PlatformError;

// Bounded: the capture thread never waits on its consumer, a full queue drops the newest.
struct SoundCapture::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<SoundPacket> packets;
    bool closed = false;  // the capture thread has ended

    void offer(SoundPacket p) {
        {
            std::lock_guard g(mutex);
            if (packets.size() >= PACKET_QUEUE_PLACES) return;
            packets.push_back(std::move(p));
        }
        ready.notify_one();
    }
    void close() {
        {
            std::lock_guard g(mutex);
            closed = true;
        }
        ready.notify_all();
    }
};

namespace {

using StartReport = blocking_channel<Result<CaptureMode, PlatformError>>;

std::uint64_t elapsed_us(std::chrono::steady_clock::time_point since) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since);
    return us.count() < 0 ? 0 : static_cast<std::uint64_t>(us.count());
}

void capture_thread(std::shared_ptr<SoundCapture::Queue> queue, std::shared_ptr<std::atomic<bool>> stop,
                    CaptureSystemFactory factory, std::chrono::milliseconds poll, StartReport::Sender report) {
    pthread_setname_np(pthread_self(), "zanur-audio");
    struct CloseOnExit {
        SoundCapture::Queue& q;
        ~CloseOnExit() { q.close(); }
    } close_on_exit{*queue};

    auto fail = [&](const AudioFailure& f) {
        (void)report.send(err(PlatformError::capture_failed(audio_error_text(CAPTURE_AREA, f))));
    };
    auto system = factory();
    if (!system.ok()) return fail(system.error());
    // The reason the per-process attempt failed is not kept: the fall-back is the answer.
    CaptureMode mode = CaptureMode::PerProcess;
    auto source = (*system)->open_process_loopback();
    if (!source.ok()) {
        mode = CaptureMode::Endpoint;
        source = (*system)->open_endpoint_loopback();
        if (!source.ok()) return fail(source.error());
    }
    CaptureSource& s = **source;
    (void)report.send(mode);
    { StartReport::Sender done = std::move(report); }
    const auto started = std::chrono::steady_clock::now();

    while (!*stop) {
        bool failed = false;
        for (;;) {
            auto next = s.next_packet();
            if (!next.ok()) {
                failed = true;
                break;
            }
            if (!*next) break;
            const CapturedBuffer& b = **next;
            SoundPacket p;
            const std::size_t bytes = static_cast<std::size_t>(b.frames) * 4;
            if (!b.data || b.silent) p.pcm.assign(bytes, 0);
            else p.pcm.assign(b.data, b.data + bytes);
            s.release(b.frames);
            p.timestamp_us = elapsed_us(started);
            queue->offer(std::move(p));
        }
        if (failed) break;
        s.wait(poll);
    }
    s.stop();
}

}  // namespace

SoundCapture::SoundCapture(std::shared_ptr<Queue> queue, std::shared_ptr<std::atomic<bool>> stop)
    : queue_(std::move(queue)), stop_(std::move(stop)) {}

SoundCapture::~SoundCapture() {
    *stop_ = true;
    if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<SoundCapture>, PlatformError> SoundCapture::start(CaptureSystemFactory factory,
                                                                       std::chrono::milliseconds poll) {
    auto queue = std::make_shared<Queue>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [report, started] = StartReport::channel();
    std::unique_ptr<SoundCapture> out(new SoundCapture(queue, stop));
    try {
        out->thread_ = std::thread(capture_thread, queue, stop, std::move(factory), poll, std::move(report));
    } catch (const std::system_error& e) {
        return err(PlatformError::capture_failed(e.code().message()));
    }
    auto first = started.recv();
    if (!first) {
        out->thread_.join();
        return err(PlatformError::capture_failed("fil audio interrompu"));
    }
    if (!first->ok()) {
        out->thread_.join();
        return err(first->error());
    }
    out->mode_ = **first;
    return out;
}

Received SoundCapture::receive(std::chrono::milliseconds timeout) {
    std::unique_lock g(queue_->mutex);
    if (!queue_->ready.wait_for(g, timeout, [&] { return !queue_->packets.empty() || queue_->closed; }))
        return TimedOut{};
    if (queue_->packets.empty()) return Ended{};
    SoundPacket p = std::move(queue_->packets.front());
    queue_->packets.pop_front();
    return p;
}

}  // namespace zanur::audio

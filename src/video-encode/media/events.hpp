// The event side of an asynchronous transform: callbacks ask for one event at a time and are
// invoked on the media layer's own thread, as a work queue would.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "video-encode/media/status.hpp"

namespace zanur::video_encode::media {

enum class EventType : std::uint32_t {
    error = 1,
    need_input = 601,
    have_output = 602,
    drain_complete = 603,
};

struct MediaEvent {
    EventType type = EventType::error;
    Status status = s_ok;
};

// What a callback hands back to end_get_event.
struct AsyncResult {
    Status status = s_ok;
    MediaEvent event;
};

class AsyncCallback {
public:
    virtual ~AsyncCallback() = default;
    virtual void invoke(const AsyncResult& result) = 0;
};

class MediaEventGenerator {
public:
    virtual ~MediaEventGenerator() = default;
    // Asks for the next event; `callback` is invoked once, on another thread.
    virtual Status begin_get_event(std::shared_ptr<AsyncCallback> callback) = 0;
    virtual Status end_get_event(const AsyncResult& result, MediaEvent& event) = 0;
};

// The queue behind a generator: events queued by the transform are handed to the waiting
// callback on a dispatcher thread. Shutting down completes a waiting request with
// MF_E_SHUTDOWN and joins the thread.
class EventQueue final : public MediaEventGenerator {
public:
    EventQueue();
    ~EventQueue() override;

    void queue(MediaEvent event);
    void shutdown();

    Status begin_get_event(std::shared_ptr<AsyncCallback> callback) override;
    Status end_get_event(const AsyncResult& result, MediaEvent& event) override;

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<MediaEvent> events_;
    std::shared_ptr<AsyncCallback> waiting_;
    bool shut_ = false;
    std::jthread dispatcher_;
};

}  // namespace zanur::video_encode::media

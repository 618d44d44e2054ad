#include "video-encode/media/events.hpp"

#include "common/thread_name.hpp"

namespace zanur::video_encode::media {

EventQueue::EventQueue() : dispatcher_([this] { run(); }) {}

EventQueue::~EventQueue() { shutdown(); }

void EventQueue::queue(MediaEvent event) {
    {
        std::lock_guard guard(lock_);
        if (shut_) return;
        events_.push_back(event);
    }
    wake_.notify_all();
}

void EventQueue::shutdown() {
    {
        std::lock_guard guard(lock_);
        if (shut_) return;
        shut_ = true;
    }
    wake_.notify_all();
    if (dispatcher_.joinable()) dispatcher_.join();
}

Status EventQueue::begin_get_event(std::shared_ptr<AsyncCallback> callback) {
    if (!callback) return e_pointer;
    {
        std::lock_guard guard(lock_);
        if (shut_) return mf_e_shutdown;
        if (waiting_) return mf_e_multiple_begin;
        waiting_ = std::move(callback);
    }
    wake_.notify_all();
    return s_ok;
}

Status EventQueue::end_get_event(const AsyncResult& result, MediaEvent& event) {
    if (failed(result.status)) return result.status;
    event = result.event;
    return s_ok;
}

void EventQueue::run() {
    name_this_thread("zanur-mf-events");
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return shut_ || (waiting_ && !events_.empty()); });
        if (shut_) break;
        AsyncResult result{s_ok, events_.front()};
        events_.pop_front();
        auto callback = std::move(waiting_);
        guard.unlock();
        callback->invoke(result);
        guard.lock();
    }
    // A request still outstanding at shutdown completes with the shutdown status.
    if (auto callback = std::move(waiting_)) {
        guard.unlock();
        callback->invoke(AsyncResult{mf_e_shutdown, {}});
    }
}

}  // namespace zanur::video_encode::media

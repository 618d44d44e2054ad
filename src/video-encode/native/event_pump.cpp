#include "video-encode/native/event_pump.hpp"

namespace zanur::video_encode::native {

using namespace media;

Status AsyncEventPump::start() { return generator_->begin_get_event(shared_from_this()); }

void AsyncEventPump::invoke(const AsyncResult& result) {
    MediaEvent event;
    const Status got = generator_->end_get_event(result, event);
    bool stopping = false;
    {
        std::lock_guard guard(lock_);
        if (failed(got) || failed(event.status) || event.type == EventType::error) {
            if (!stopping_) dead_ = true;
            stopping = true;  // a failed event stream is not asked again
        } else {
            if (event.type == EventType::need_input) ++credits_;
            if (event.type == EventType::have_output) output_times_.push_back(now_ns());
            stopping = stopping_;
        }
    }
    if (!stopping && failed(generator_->begin_get_event(shared_from_this()))) {
        std::lock_guard guard(lock_);
        if (!stopping_) dead_ = true;
    }
    waker_->signal();
}

bool AsyncEventPump::has_input_credit() {
    std::lock_guard guard(lock_);
    return credits_ > 0;
}

bool AsyncEventPump::take_input_credit() {
    std::lock_guard guard(lock_);
    if (credits_ <= 0) return false;
    --credits_;
    return true;
}

bool AsyncEventPump::is_dead() {
    std::lock_guard guard(lock_);
    return dead_;
}

void AsyncEventPump::set_stopping() {
    std::lock_guard guard(lock_);
    stopping_ = true;
}

std::vector<std::int64_t> AsyncEventPump::take_output_times() {
    std::lock_guard guard(lock_);
    return std::exchange(output_times_, {});
}

}  // namespace zanur::video_encode::native

#include "host/video/output_queue.hpp"

#include <algorithm>

namespace zanur::host::video {

void VideoSubscriber::set_waker(WakeHandle wake) {
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
}

void VideoSubscriber::notify() {
    WakeHandle wake;
    {
        std::lock_guard guard(lock_);
        wake = wake_;
    }
    wake.notify();
}

void VideoSubscriber::push(VideoOutput item) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(item));
    }
    notify();
}

std::vector<VideoOutput> VideoSubscriber::take_all() {
    std::lock_guard guard(lock_);
    std::vector<VideoOutput> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

bool VideoSubscriber::deliver(const EncodedFramePtr& frame) {
    const std::uint8_t display = frame->display;
    bool delivered = false;
    bool overflowed = false;
    {
        std::lock_guard guard(lock_);
        const auto of_display = [display](const VideoOutput& item) {
            const auto* unit = std::get_if<VideoUnit>(&item);
            return unit && unit->frame->display == display;
        };
        if (waiting_.contains(display)) {
            if (frame->keyframe) {
                waiting_.erase(display);
                queue_.push_back(VideoUnit{frame});
                delivered = true;
            }
        } else if (std::size_t(std::count_if(queue_.begin(), queue_.end(), of_display)) < MAX_QUEUED_UNITS) {
            queue_.push_back(VideoUnit{frame});
            delivered = true;
        } else {
            std::erase_if(queue_, of_display);
            if (frame->keyframe) {
                queue_.push_back(VideoUnit{frame});
                delivered = true;
            } else {
                waiting_.insert(display);
                overflowed = true;
            }
        }
    }
    if (delivered) notify();
    return !overflowed;
}

bool VideoSubscriber::waiting_for_keyframe(std::uint8_t display) const {
    std::lock_guard guard(lock_);
    return waiting_.contains(display);
}

void SessionShared::add(const SubscriberPtr& subscriber) {
    std::lock_guard guard(list_lock_);
    if (std::find(list_.begin(), list_.end(), subscriber) == list_.end()) list_.push_back(subscriber);
}

void SessionShared::remove(const SubscriberPtr& subscriber) {
    std::lock_guard guard(list_lock_);
    std::erase(list_, subscriber);
}

std::vector<SubscriberPtr> SessionShared::subscribers() const {
    std::lock_guard guard(list_lock_);
    return list_;
}

bool SessionShared::mark_keyframe_pending(std::uint8_t display) {
    std::lock_guard guard(pending_lock_);
    return pending_.insert(display).second;
}

void SessionShared::keyframe_published(std::uint8_t display) {
    std::lock_guard guard(pending_lock_);
    pending_.erase(display);
}

bool SessionShared::keyframe_pending(std::uint8_t display) const {
    std::lock_guard guard(pending_lock_);
    return pending_.contains(display);
}

}  // namespace zanur::host::video

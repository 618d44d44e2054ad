#include "host/capture/frame_choice.hpp"

namespace zanur::host::capture {

void FrameChoice::took(const FramePtr& frame) {
    if (!frame) return;
    std::lock_guard lock(lock_);
    auto& kept = newest_[frame->screen()];
    const FramePtr current = kept.lock();
    if (!current || current->sequence() < frame->sequence()) kept = frame;
}

FramePtr FrameChoice::newest(std::uint8_t screen) const {
    std::lock_guard lock(lock_);
    const auto it = newest_.find(screen);
    return it == newest_.end() ? nullptr : it->second.lock();
}

FramePtr frame_to_encode(const FramePtr& pending, const FramePtr& taken, std::optional<std::uint64_t> last_sequence) {
    if (!pending || !taken || taken->screen() != pending->screen()) return pending;
    if (taken->width() != pending->width() || taken->height() != pending->height()) return pending;
    if (taken->sequence() >= pending->sequence()) return pending;
    if (last_sequence && *last_sequence >= taken->sequence()) return pending;
    return taken;
}

}  // namespace zanur::host::capture

#include "platform/capture/pixel_pool.hpp"

#include <utility>

#include "common/memory_release.hpp"

namespace zanur::capture {

bool PixelPool::take_spare_locked(std::size_t bytes, PixelsTag* held, std::vector<std::uint8_t>& out) {
    for (auto it = spare_.begin(); it != spare_.end(); ++it)
        if (it->pixels.size() == bytes) {
            out = std::move(it->pixels);
            if (held) *held = it->holds;
            spare_.erase(it);
            return true;
        }
    return false;
}

std::vector<std::uint8_t> PixelPool::take(std::size_t bytes, PixelsTag* held, const std::function<void()>& reclaim) {
    std::vector<std::uint8_t> out;
    if (held) *held = {};
    {
        std::lock_guard g(lock_);
        if (take_spare_locked(bytes, held, out)) return out;
        // Buffers of another size will not fit again soon (the screen or scale changed).
        spare_.clear();
        if (reclaim) ++awaited_;
    }
    if (reclaim) {
        reclaim();
        std::lock_guard g(lock_);
        --awaited_;
        if (take_spare_locked(bytes, held, out)) return out;
    }
    // A whole screen of fresh 4 KiB pages costs tens of milliseconds to fault in here.
    out.reserve(bytes);
    advise_huge_pages(out.data(), bytes);
    out.resize(bytes);
    return out;
}

void PixelPool::give(std::vector<std::uint8_t> buffer, PixelsTag holds) {
    if (buffer.empty()) return;
    std::lock_guard g(lock_);
    if (spare_.size() < keep_ + awaited_) spare_.push_back(Spare{std::move(buffer), holds});
}

}  // namespace zanur::capture

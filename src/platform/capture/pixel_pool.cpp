#include "platform/capture/pixel_pool.hpp"

#include <utility>

namespace zanur::capture {

std::vector<std::uint8_t> PixelPool::take(std::size_t bytes) {
    std::vector<std::uint8_t> out;
    {
        std::lock_guard g(lock_);
        for (auto it = spare_.begin(); it != spare_.end(); ++it)
            if (it->size() == bytes) {
                out = std::move(*it);
                spare_.erase(it);
                return out;
            }
        // Buffers of another size will not fit again soon (the screen or scale changed).
        spare_.clear();
    }
    out.resize(bytes);
    return out;
}

void PixelPool::give(std::vector<std::uint8_t> buffer) {
    if (buffer.empty()) return;
    std::lock_guard g(lock_);
    if (spare_.size() < keep_) spare_.push_back(std::move(buffer));
}

}  // namespace zanur::capture

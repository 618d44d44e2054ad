#include "video-encode/native/waker.hpp"

#include <chrono>

namespace zanur::video_encode::native {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Waker::signal() {
    {
        std::lock_guard guard(lock_);
        signalled_ = true;
    }
    cv_.notify_all();
}

void Waker::wait_until(std::int64_t deadline_ns) {
    constexpr std::int64_t day_ms = 86'400'000;
    std::unique_lock guard(lock_);
    while (!signalled_) {
        const std::int64_t now = now_ns();
        if (now >= deadline_ns) break;
        const std::int64_t left = deadline_ns - now;
        const std::int64_t ms = left > day_ms * 1'000'000 ? day_ms : (left + 999'999) / 1'000'000;
        cv_.wait_for(guard, std::chrono::milliseconds(ms));
    }
    signalled_ = false;
}

}  // namespace zanur::video_encode::native

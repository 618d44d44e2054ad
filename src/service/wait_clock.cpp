#include "service/wait_clock.hpp"

#include <cerrno>

namespace zanur::service {

namespace {

int poll_retrying(std::span<pollfd> fds, int timeout_ms) {
    for (;;) {
        const int r = ::poll(fds.data(), fds.size(), timeout_ms);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

int SystemWaitClock::poll(std::span<pollfd> fds, std::optional<std::chrono::milliseconds> limit) {
    // A limit beyond 32 bits of milliseconds waits 30 s instead (never with the loop's delays).
    int timeout = -1;
    if (limit) timeout = limit->count() > 0x7fffffff || limit->count() < 0 ? 30'000 : static_cast<int>(limit->count());
    return poll_retrying(fds, timeout);
}

int ManualWaitClock::poll(std::span<pollfd> fds, std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return poll_retrying(fds, -1);
    const auto look = std::min(*limit, real_look_);
    const int r = poll_retrying(fds, static_cast<int>(look.count()));
    if (r == 0) now_ += *limit;
    return r;
}

}  // namespace zanur::service

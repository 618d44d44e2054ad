// The supervisor's time: the monotonic clock and every wait of the loop, so that tests run
// the restart delays on a manual clock.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

namespace zanur::service {

class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // poll(2) over `fds` for at most `limit` (none: no limit): the number of ready descriptors,
    // 0 when the limit passed, -1 on failure.
    virtual int poll(std::span<pollfd> fds, std::optional<std::chrono::milliseconds> limit) = 0;
};

class SystemWaitClock final : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    int poll(std::span<pollfd> fds, std::optional<std::chrono::milliseconds> limit) override;
};

// A clock that moves only when a wait runs out: a wait with a limit looks at the descriptors
// for a short real moment and, when none is ready, moves the clock by the whole limit.
class ManualWaitClock final : public WaitClock {
public:
    explicit ManualWaitClock(std::chrono::milliseconds real_look = std::chrono::milliseconds(200)) : real_look_(real_look) {}
    std::chrono::steady_clock::time_point now() override { return now_; }
    int poll(std::span<pollfd> fds, std::optional<std::chrono::milliseconds> limit) override;
    void advance(std::chrono::nanoseconds d) { now_ += d; }

private:
    std::chrono::milliseconds real_look_;
    std::chrono::steady_clock::time_point now_{};
};

}  // namespace zanur::service

// The small wake-up object an encoder context waits on; the event pump signals it after every
// event. A signal given while nobody waits is kept for the next wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zanur::video_encode::native {

// Monotonic clock in nanoseconds.
std::int64_t now_ns();

class Waker {
public:
    void signal();
    // Returns when signalled or when `deadline_ns` (monotonic) has passed; clears the signal.
    void wait_until(std::int64_t deadline_ns);

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace zanur::video_encode::native

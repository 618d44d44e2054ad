// Message queues of the platform's window threads (overlay, privacy shield, input blocker):
// any thread posts a small numbered message to a window thread by its id, and the window
// thread waits for messages together with its window system's connection and its timer.
// Posting to a thread whose queue is gone fails, as posting to an ended thread does.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace zanur::window {

// The private messages the window threads understand.
inline constexpr std::uint32_t MSG_WAKE = 0x8001;     // new state or queued commands
inline constexpr std::uint32_t MSG_PRIVATE2 = 0x8002; // overlay: stop; shield: ended by the escape combination
inline constexpr std::uint32_t MSG_STOP = 0x8003;     // shield and blocker: stop; overlay: displays changed
inline constexpr std::uint32_t MSG_PRIVATE4 = 0x8004; // shield: displays changed

class ThreadQueue {
public:
    // Registers a queue under a fresh id (never 0). Created on the thread that reads it.
    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    std::uint32_t id() const { return id_; }

    // The oldest queued message, without waiting.
    std::optional<std::uint32_t> take();

    // Blocks until a message is queued, `fd` (when not negative) is readable, or `deadline`
    // passes. Spurious returns are allowed; callers loop.
    void wait(int fd, std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    friend bool post_thread_message(std::uint32_t, std::uint32_t);
    void push(std::uint32_t message);

    std::uint32_t id_;
    int event_fd_;
    std::mutex mutex_;
    std::deque<std::uint32_t> messages_;
};

// Queues `message` for the thread with queue `thread_id`; false when no such queue exists.
bool post_thread_message(std::uint32_t thread_id, std::uint32_t message);

// The start handshake of a window thread whose creator waits a bounded time for its report: a
// thread that gets ready after its creator gave up ends by itself instead of living on unowned.
class StartGate {
public:
    // On the new thread, once ready: false when the creator has given up (the thread then ends).
    bool claim(std::uint32_t queue_id);
    // On the creator after giving up: the queue to stop, or 0 when the thread never got ready.
    std::uint32_t abandon();

private:
    std::mutex mutex_;
    bool abandoned_ = false;
    std::uint32_t queue_id_ = 0;
};

}  // namespace zanur::window

#include "platform/window/thread_queue.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

namespace zanur::window {

namespace {

// Queues by id. A queue unregisters under this lock before it dies, so a post that found it
// here can use it while holding the lock.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, ThreadQueue*> queues;
    std::uint32_t next_id = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

ThreadQueue::ThreadQueue() : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    do {
        id_ = r.next_id++;
    } while (id_ == 0 || r.queues.count(id_) != 0);
    r.queues.emplace(id_, this);
}

ThreadQueue::~ThreadQueue() {
    {
        Registry& r = registry();
        std::lock_guard g(r.mutex);
        r.queues.erase(id_);
    }
    if (event_fd_ >= 0) close(event_fd_);
}

void ThreadQueue::push(std::uint32_t message) {
    {
        std::lock_guard g(mutex_);
        messages_.push_back(message);
    }
    if (event_fd_ >= 0) {
        const std::uint64_t one = 1;
        // A full counter still leaves the descriptor readable, which is all the reader needs.
        [[maybe_unused]] ssize_t n = write(event_fd_, &one, sizeof one);
    }
}

std::optional<std::uint32_t> ThreadQueue::take() {
    std::lock_guard g(mutex_);
    if (messages_.empty()) return std::nullopt;
    const std::uint32_t m = messages_.front();
    messages_.pop_front();
    return m;
}

void ThreadQueue::wait(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    {
        std::lock_guard g(mutex_);
        if (!messages_.empty()) return;
    }
    int timeout_ms = -1;
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }
    pollfd fds[2] = {{event_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int rc = poll(fds, fd >= 0 ? 2 : 1, timeout_ms);
    if (rc > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(event_fd_, &count, sizeof count);
    }
}

bool post_thread_message(std::uint32_t thread_id, std::uint32_t message) {
    if (thread_id == 0) return false;
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    const auto it = r.queues.find(thread_id);
    if (it == r.queues.end()) return false;
    it->second->push(message);
    return true;
}

bool StartGate::claim(std::uint32_t queue_id) {
    std::lock_guard g(mutex_);
    if (abandoned_) return false;
    queue_id_ = queue_id;
    return true;
}

std::uint32_t StartGate::abandon() {
    std::lock_guard g(mutex_);
    abandoned_ = true;
    return queue_id_;
}

}  // namespace zanur::window

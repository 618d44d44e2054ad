#include "link/link_poller.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace zanur::link {

namespace {
constexpr std::uint32_t read_events = EPOLLIN | EPOLLET;
constexpr std::size_t max_events = 64;

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

Result<std::unique_ptr<LinkPoller>, std::string> LinkPoller::make() {
    const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return err(system_error("epoll"));
    const int event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_fd < 0) {
        const auto e = system_error("eventfd");
        ::close(epoll_fd);
        return err(e);
    }
    // The event descriptor is edge-triggered too and never read: each write is a new edge,
    // and its count cannot reach its limit at one write per wake.
    epoll_event wake_event{};
    wake_event.events = EPOLLIN | EPOLLET;
    wake_event.data.ptr = nullptr;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, event_fd, &wake_event) != 0) {
        const auto e = system_error("epoll_ctl");
        ::close(event_fd);
        ::close(epoll_fd);
        return err(e);
    }
    return std::unique_ptr<LinkPoller>(new LinkPoller(epoll_fd, event_fd));
}

LinkPoller::LinkPoller(int epoll_fd, int event_fd) : epoll_fd_(epoll_fd), event_fd_(event_fd) {
    ready_.reserve(max_events);
}

LinkPoller::~LinkPoller() {
    ::close(event_fd_);
    ::close(epoll_fd_);
}

Result<void, std::string> LinkPoller::add(int socket_fd, void* tag) {
    epoll_event e{};
    e.events = read_events;
    e.data.ptr = tag;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, socket_fd, &e) != 0) return err(system_error("epoll_ctl"));
    return {};
}

void LinkPoller::remove(int socket_fd) { ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, socket_fd, nullptr); }

void LinkPoller::want_writable(int socket_fd, void* tag, bool on) {
    epoll_event e{};
    e.events = read_events | (on ? EPOLLOUT : 0u);
    e.data.ptr = tag;
    // Turning it on reports a socket that is writable already at once.
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, socket_fd, &e);
}

void LinkPoller::wake() {
    if (state_.exchange(woken, std::memory_order_acq_rel) != sleeping) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(event_fd_, &one, sizeof one);
}

const std::vector<LinkPoller::Ready>& LinkPoller::wait(Timestamp deadline) {
    ready_.clear();
    int expected = running;
    if (!state_.compare_exchange_strong(expected, sleeping, std::memory_order_acq_rel)) {
        // Woken while working: no sleep. Socket events stay queued in the epoll set.
        state_.exchange(running, std::memory_order_acq_rel);
        return ready_;
    }
    std::array<epoll_event, max_events> events;
    int n;
    for (;;) {
        const Timestamp now = now_timestamp();
        const Timestamp left = deadline == UINT64_MAX ? UINT64_MAX : (deadline > now ? deadline - now : 0);
        if (precise_timeout_) {
            timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
            n = ::epoll_pwait2(epoll_fd_, events.data(), static_cast<int>(events.size()),
                               left == UINT64_MAX ? nullptr : &ts, nullptr);
            if (n < 0 && errno == ENOSYS) {
                precise_timeout_ = false;
                continue;
            }
        } else {
            // Whole milliseconds, rounded up: never earlier than the deadline.
            const Timestamp ms = left == UINT64_MAX ? UINT64_MAX : (left + 999'999) / 1'000'000;
            n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()),
                             ms > INT_MAX ? -1 : static_cast<int>(ms));
        }
        if (n >= 0 || errno != EINTR) break;
    }
    state_.exchange(running, std::memory_order_acq_rel);
    for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr) continue;  // the wake-up descriptor
        const std::uint32_t what = events[i].events;
        ready_.push_back(Ready{events[i].data.ptr, (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0,
                               (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0});
    }
    return ready_;
}

}  // namespace zanur::link

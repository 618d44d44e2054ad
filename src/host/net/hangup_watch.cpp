#include "host/net/hangup_watch.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <utility>

namespace zanur::host::net {

bool hung_up(int handle) {
    pollfd p{handle, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool watch_hangup(int set, int handle, std::uint64_t tag, bool arrivals) {
    epoll_event e{};
    e.events = EPOLLRDHUP;  // with EPOLLHUP and EPOLLERR, which every set reports
    // Level-triggered, bytes that wait unread would report the socket at every call.
    if (arrivals) e.events |= EPOLLIN | EPOLLET;
    e.data.u64 = tag;
    return ::epoll_ctl(set, EPOLL_CTL_ADD, handle, &e) == 0;
}

HangupWatch::HangupWatch() : readiness_(::epoll_create1(EPOLL_CLOEXEC)) {}

HangupWatch::HangupWatch(HangupWatch&& o) noexcept
    : readiness_(std::exchange(o.readiness_, -1)),
      sockets_(std::move(o.sockets_)),
      carriers_(std::move(o.carriers_)),
      looked_(std::move(o.looked_)) {}

HangupWatch::~HangupWatch() {
    if (readiness_ >= 0) ::close(readiness_);
}

void HangupWatch::watch(std::uint64_t id, ByteTransport& transport) {
    const int handle = transport.hangup_handle();
    if (handle < 0) {
        carriers_.emplace(id, &transport);
        return;
    }
    // Without the readiness set the owner learns of the end when it looks at the connection.
    if (readiness_ < 0) return;
    // Bytes that came before are reported at once: the set's first read looks at them.
    if (transport.ends_in_band()) {
        if (watch_hangup(readiness_, handle, id, true)) looked_.emplace(id, Looked{&transport, handle});
        return;
    }
    if (watch_hangup(readiness_, handle, id)) sockets_.emplace(id, handle);
}

void HangupWatch::forget(std::uint64_t id) {
    carriers_.erase(id);
    if (const auto it = sockets_.find(id); it != sockets_.end()) {
        ::epoll_ctl(readiness_, EPOLL_CTL_DEL, it->second, nullptr);
        sockets_.erase(it);
    }
    if (const auto it = looked_.find(id); it != looked_.end()) {
        ::epoll_ctl(readiness_, EPOLL_CTL_DEL, it->second.handle, nullptr);
        looked_.erase(it);
    }
}

void HangupWatch::clear() {
    for (const auto& [id, handle] : sockets_) ::epoll_ctl(readiness_, EPOLL_CTL_DEL, handle, nullptr);
    for (const auto& [id, looked] : looked_) ::epoll_ctl(readiness_, EPOLL_CTL_DEL, looked.handle, nullptr);
    sockets_.clear();
    carriers_.clear();
    looked_.clear();
}

std::vector<std::uint64_t> HangupWatch::left() {
    std::vector<std::uint64_t> gone;
    if (!sockets_.empty() || !looked_.empty()) {
        // Level-triggered: every socket whose peer left is ready, so one call of their number reads
        // them all; a looked-at one is ready once for the bytes or the end that came since.
        std::vector<epoll_event> ready(sockets_.size() + looked_.size());
        const int n = ::epoll_wait(readiness_, ready.data(), static_cast<int>(ready.size()), 0);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = ready[static_cast<std::size_t>(i)].data.u64;
            if (const auto it = looked_.find(id); it != looked_.end()) {
                if (!it->second.left) it->second.left = it->second.transport->peer_left();
            } else {
                gone.push_back(id);
            }
        }
        for (const auto& [id, looked] : looked_)
            if (looked.left) gone.push_back(id);
    }
    for (const auto& [id, transport] : carriers_)
        if (transport->peer_left()) gone.push_back(id);
    return gone;
}

}  // namespace zanur::host::net

// LinkPoller: what the link thread sleeps in: the readiness of its endpoints' sockets,
// wake-ups from other threads and a deadline, in one epoll set.
//
//   auto poller = LinkPoller::make();
//   (*poller)->add(socket_fd, endpoint);
//   for (;;) {
//       ... each endpoint reads until its socket would block, writes, notes its deadline ...
//       for (const auto& e : (*poller)->wait(next)) ...   // another thread: (*poller)->wake()
//   }
//
// Sockets are watched edge-triggered: an endpoint reads until its socket reports would_block,
// so no readiness is missed, and no turn re-arms it. Write readiness is asked for only while
// sends wait for room: a UDP socket that can write would otherwise end a wait each time the
// kernel frees a sent datagram. A wake-up costs a system call only while the thread sleeps;
// wakes that come while it works are only noted, and its next wait returns at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "link/quic_core.hpp"

namespace zanur::link {

class LinkPoller {
public:
    // What a wait found for one socket, named by the tag it was added with.
    struct Ready {
        void* tag = nullptr;
        bool readable = false;  // the socket may hold datagrams (or an error to read)
        bool writable = false;  // the socket may take sends again (only while asked for)
    };

    // The error text says why the epoll set or its wake-up descriptor cannot be made.
    static Result<std::unique_ptr<LinkPoller>, std::string> make();
    ~LinkPoller();
    LinkPoller(const LinkPoller&) = delete;
    LinkPoller& operator=(const LinkPoller&) = delete;

    // Watches `socket_fd` (not owned) for reading; `tag` names it in what wait() finds.
    Result<void, std::string> add(int socket_fd, void* tag);
    // Before the socket is closed.
    void remove(int socket_fd);
    // Whether a wait also ends when the socket can take sends again.
    void want_writable(int socket_fd, void* tag, bool on);

    // From any thread: ends the current wait, or makes the next one return at once.
    void wake();
    // Sleeps until a socket is ready, a wake() or `deadline` (steady-clock nanoseconds;
    // UINT64_MAX: none). One thread waits at a time; the result stays valid until its next wait.
    const std::vector<Ready>& wait(Timestamp deadline);

private:
    LinkPoller(int epoll_fd, int event_fd);

    // running: the thread works and no wake came; woken: a wake came while it worked;
    // sleeping: it waits (or is about to), and a wake must write the event descriptor.
    enum State : int { running, woken, sleeping };

    const int epoll_fd_;
    const int event_fd_;
    bool precise_timeout_ = true;  // epoll_pwait2 is there (kernel 5.11 and later)
    std::atomic<int> state_{running};
    std::vector<Ready> ready_;
};

}  // namespace zanur::link

// HangupWatch: which of many waiting connections' clients have left, learnt without a look at
// each: their sockets sit in one readiness set that reports the peer's hang-up (a FIN, a reset),
// read in one call; a carrier without a socket of its own for the set says so itself: a
// WebSocket's pipe by a look at its bridge's socket (the client's FIN or reset, or its Close read
// or waiting within 8 KiB of what the bridge has read: one system call, two when bytes wait, a
// third when more came since its last look, which parses only those), a stream over a QUIC link,
// without a system call, once the peer's FIN of it has come (known from the datagram that brought
// it on) or the connection ended (a stream the peer only reset is not seen as left). A carrier
// whose end may also come as bytes on its socket (the relay's TLS tunnel: a close_notify) has the
// set wake it as bytes arrive, once for each arrival and not while they wait unread, and then
// looks at them itself. A socket the readiness set refused is not reported: its owner learns of
// its end when it looks at it. The owner keeps each watched transport alive until it forgets it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "host/net/byte_transport.hpp"

namespace zanur::host::net {

// True when the peer's FIN or reset has reached the socket `handle`, whatever bytes are still
// unread before it. Looks without waiting.
bool hung_up(int handle);
// Adds socket `handle` to the readiness set `set`, ready once its peer hangs up (a FIN, a reset,
// an error) and for nothing it sends meanwhile, tagged `tag`; with `arrivals`, ready once more
// each time bytes arrive (edge-triggered: reported once each); false when the set refused it.
bool watch_hangup(int set, int handle, std::uint64_t tag, bool arrivals = false);

class HangupWatch {
public:
    HangupWatch();
    ~HangupWatch();
    HangupWatch(HangupWatch&& o) noexcept;
    HangupWatch& operator=(HangupWatch&&) = delete;

    void watch(std::uint64_t id, ByteTransport& transport);
    void forget(std::uint64_t id);
    void clear();
    // Those watched whose clients have left; each is said again until it is forgotten.
    std::vector<std::uint64_t> left();
    std::size_t size() const { return sockets_.size() + carriers_.size() + looked_.size(); }

private:
    // A carrier whose end may come in its bytes: the readiness set wakes it as they arrive.
    struct Looked {
        ByteTransport* transport;
        int handle;
        bool left = false;  // once seen, said until forgotten
    };

    int readiness_ = -1;                                 // the sockets' hang-ups; -1: none to be had
    std::map<std::uint64_t, int> sockets_;               // by id, its socket's handle
    std::map<std::uint64_t, ByteTransport*> carriers_;  // those that say it themselves
    std::map<std::uint64_t, Looked> looked_;             // those that look when woken
};

}  // namespace zanur::host::net

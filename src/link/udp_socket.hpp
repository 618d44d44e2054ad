// QuicUdpSocket: the UDP socket object under a QUIC endpoint. The endpoint's driver calls it
// from its own thread and never blocks in it: sends and receives are attempts that report
// would_block, and the driver watches the socket's descriptor to know when to try again. A plain bound socket, the
// hole-punched socket and the relayed socket all implement it. The batch operations move
// several datagrams per call; their default goes one datagram at a time, and a socket that
// can do better (one system call for many datagrams) overrides them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "common/result.hpp"

namespace zanur::link {

using UdpEndpoint = boost::asio::ip::udp::endpoint;

struct ReceivedDatagram {
    std::size_t size = 0;
    UdpEndpoint source;
    // Not 0 when the kernel handed several datagrams of one sender at once (receive
    // offload): they lie one after the other, each `segment` bytes but the last, which may
    // be shorter.
    std::size_t segment = 0;
};

struct OutgoingDatagram {
    UdpEndpoint to;
    std::span<const std::uint8_t> bytes;
};

// How far a batch send went: the first `sent` datagrams went out. When fewer than all did,
// `error` says why the next one did not: would_block (wait for write room, then send the rest) or
// an error that lost that datagram (the caller drops it and goes on with the ones after it).
struct BatchSent {
    std::size_t sent = 0;
    boost::system::error_code error;
};

// One receive buffer of a batch and what arrived in it. A datagram larger than its buffer
// is dropped and leaves size 0.
struct ReceiveSlot {
    std::span<std::uint8_t> buffer;
    ReceivedDatagram datagram;
};

// Calls `f` with each datagram of a filled slot (more than one after a receive offload).
template <class F>
void for_each_datagram(const ReceiveSlot& slot, F&& f) {
    const std::size_t size = slot.datagram.size;
    const std::size_t step = slot.datagram.segment ? slot.datagram.segment : size;
    for (std::size_t at = 0; at < size; at += step)
        f(std::span<const std::uint8_t>(slot.buffer.data() + at, std::min(step, size - at)));
}

class QuicUdpSocket {
public:
    virtual ~QuicUdpSocket() = default;

    // A short name and the object's main field, for logs.
    virtual std::string debug_text() const = 0;
    // Sends one datagram without blocking. would_block: wait for write room, then try again.
    virtual boost::system::error_code try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) = 0;
    // Takes one waiting datagram into `buffer`; would_block when none is there.
    virtual Result<ReceivedDatagram, boost::system::error_code> try_receive(std::span<std::uint8_t> buffer) = 0;
    // The kernel socket whose readiness says when to try again; -1 when there is none.
    virtual int native_handle() = 0;
    // Sends the datagrams in order without blocking, as far as it can.
    virtual BatchSent try_send_batch(std::span<const OutgoingDatagram> datagrams);
    // Fills the slots in order with waiting datagrams and returns how many it filled (at
    // least one); would_block when none is there.
    virtual Result<std::size_t, boost::system::error_code> try_receive_batch(std::span<ReceiveSlot> slots);
    virtual Result<UdpEndpoint, boost::system::error_code> local_address() const = 0;
    // Ends pending waits; later calls fail.
    virtual void close() = 0;
};

}  // namespace zanur::link

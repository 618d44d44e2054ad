// QuicUdpSocket: the UDP socket object under a QUIC endpoint. The endpoint's driver calls it
// from the runtime and never blocks in it: sends and receives are attempts that report
// would_block, and the two waits say when to try again. A plain bound socket, the
// hole-punched socket and the relayed socket all implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "common/result.hpp"

namespace zanur::link {

using UdpEndpoint = boost::asio::ip::udp::endpoint;

struct ReceivedDatagram {
    std::size_t size = 0;
    UdpEndpoint source;
};

class QuicUdpSocket {
public:
    virtual ~QuicUdpSocket() = default;

    // A short name and the object's main field, for logs.
    virtual std::string debug_text() const = 0;
    // Sends one datagram without blocking. would_block: wait_writable(), then try again.
    virtual boost::system::error_code try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) = 0;
    // Completes when a send may succeed again (or the socket is closed).
    virtual boost::asio::awaitable<void> wait_writable() = 0;
    // Takes one waiting datagram into `buffer`; would_block when none is there.
    virtual Result<ReceivedDatagram, boost::system::error_code> try_receive(std::span<std::uint8_t> buffer) = 0;
    // Completes when a datagram may be there (or the socket is closed).
    virtual boost::asio::awaitable<void> wait_readable() = 0;
    virtual Result<UdpEndpoint, boost::system::error_code> local_address() const = 0;
    // Ends pending waits; later calls fail.
    virtual void close() = 0;
    // One datagram per transmit and per receive, and the network may fragment.
    static constexpr std::size_t max_transmit_segments = 1;
    static constexpr std::size_t max_receive_segments = 1;
    static constexpr bool may_fragment = true;
};

}  // namespace zanur::link

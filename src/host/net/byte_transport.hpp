// ByteTransport: the one owned byte stream a peer session talks over, whatever carries it
// (a TCP socket, a stream over a QUIC link, a WebSocket bridge).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace zanur::host::net {

struct TransportError {
    std::error_code code;
};
std::string_view display_text(const TransportError& e);

class ByteTransport {
public:
    virtual ~ByteTransport() = default;

    // Reads what is available (at least one byte); 0 bytes means the peer ended the stream.
    virtual boost::asio::awaitable<Result<std::size_t, TransportError>> read_some(std::span<std::uint8_t> out) = 0;
    // Writes some of the bytes; returns how many.
    virtual boost::asio::awaitable<Result<std::size_t, TransportError>> write_some(
        std::span<const std::uint8_t> bytes) = 0;
    // Writes some of the buffers in order, as one call when the transport supports it.
    virtual boost::asio::awaitable<Result<std::size_t, TransportError>> write_list(
        std::span<const std::span<const std::uint8_t>> buffers) = 0;
    virtual bool supports_write_list() const = 0;
    virtual boost::asio::awaitable<Result<void, TransportError>> flush() = 0;
    // Ends the sending direction.
    virtual boost::asio::awaitable<Result<void, TransportError>> shutdown() = 0;
    // Makes a pending read_some return (with an error) and every later one too; the owner of
    // the read side uses it to stop reading. Call it on the executor the reads run on.
    virtual void abort_reads() {}
    // The session authenticated the peer: a carrier that held back what an unauthenticated
    // peer may send lifts that limit.
    virtual void peer_authenticated() {}
    // True when the peer has already ended its side or the whole connection, as far as the host
    // has received: it left, and a session started on it could only read what it sent before (a
    // client that gave up while the host made it wait, or one that sent its hello and its end
    // together). Looks without waiting. The direct TCP listener that serves the web too hands a
    // connection to the engine once its client's first byte has come, and the QUIC listener once
    // its first stream bytes or its stream's end have come (or after a second without them), so
    // that the engine's look before a start sees an end that came with them; the TCP listener
    // without the web server and the rendezvous roads hand theirs over at once, and the session's
    // look just before its answer sees what came since.
    virtual bool peer_left() { return false; }
    // A descriptor that reports the peer's hang-up to a readiness set, so that many connections
    // can be watched in one call (HangupWatch); -1 when there is none to give: peer_left() says it.
    virtual int hangup_handle() { return -1; }
    // True when the peer's end may also come as bytes on hangup_handle()'s socket (a TLS
    // close_notify) rather than as its hang-up alone: a readiness set then wakes as bytes come, and
    // peer_left() looks at them.
    virtual bool ends_in_band() const { return false; }
};

}  // namespace zanur::host::net

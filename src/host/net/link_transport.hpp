// The ByteTransport over a QUIC link: the session's bytes travel on the link's channel 0, and
// what the link delivers for that channel is read back from a queue its events fill.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/waker.hpp"
#include "host/net/byte_transport.hpp"

namespace zanur::link {
class LinkConnection;
}

namespace zanur::host::net {

// A write waits while this many bytes of channel 0 wait in the link, until all have gone.
inline constexpr std::uint64_t link_write_backlog = 262'144;
// The largest piece one write hands to the link.
inline constexpr std::size_t link_write_piece = 65'536;

// Waits until the peer's first bytes on the stream, its end or the connection's end have reached
// the transport, or until `deadline`: true when they came, whenever the link routed them (stream
// data that came before the handshake completed included). Whatever came with them, in the same
// datagram, is known to the connection by then, so that the transport's peer_left() sees a stream
// end sent with the first bytes. `transport` is one that make_link_transport made (any other has
// nothing to wait for).
boost::asio::awaitable<bool> first_bytes(ByteTransport& transport, Waker::clock::time_point deadline);

// Registers the stream as the connection's event sink (which starts its receive side). None,
// and the connection closed with code 0, when the connection already has a sink.
std::unique_ptr<ByteTransport> make_link_transport(const boost::asio::any_io_executor& executor,
                                                   std::shared_ptr<link::LinkConnection> connection);

}  // namespace zanur::host::net

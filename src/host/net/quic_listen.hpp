// The direct QUIC endpoint: the same port number as the TCP listener, over UDP. Each accepted
// connection becomes a link with a byte stream on its channel 0 and goes to the engine's inbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/net/incoming_connection.hpp"
#include "link/link_connection.hpp"

namespace zanur::host::net {

// How far a direct QUIC connection may grow its send window.
inline constexpr std::uint64_t direct_quic_send_window = 1'048'576;
// How long the endpoint outlives the listeners task, so that closing connections finish.
inline constexpr std::chrono::seconds quic_close_delay{3};

// Binds the endpoint on 127.0.0.1 or 0.0.0.0 and `port`; none when that fails.
std::optional<link::QuicListener> bind_direct_quic(const boost::asio::any_io_executor& executor, std::uint16_t port,
                                                   bool loopback_only);

// Accepts connections until the endpoint is closed or the engine's inbox is; each connection's
// tasks run on `runtime`.
boost::asio::awaitable<void> serve_direct(boost::asio::any_io_executor runtime, link::QuicListener listener,
                                          InboxSender inbox);

// Closes the endpoint with code 0 after `delay`, on `executor`.
void close_endpoint_later(const boost::asio::any_io_executor& executor, link::QuicListener listener,
                          std::chrono::milliseconds delay);

}  // namespace zanur::host::net

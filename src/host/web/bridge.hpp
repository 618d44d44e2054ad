// The WebSocket bridge: carries the bytes of a WebSocket client's binary frames to the
// engine's end of a pipe, and the engine's bytes back as binary frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/net/listen.hpp"
#include "host/web/options.hpp"

namespace zanur::host::web {

// Starts the bridge on the socket's executor and returns; it ends when both sides have ended,
// then closes the socket and its pipe end and gives the place back. `buffered` holds the
// client's bytes that arrived with the upgrade request. `session` gets the pipe's other end as its
// transport, which looks at the socket to tell whether the client left, and goes to the engine
// through `inbox` once the client's first bytes have come, as a TCP connection goes once its
// first byte has: until then the engine has nothing to look at, and the connection holds its web
// place as a request does, for at most the limit of its first bytes, and no buffer.
void start_websocket_bridge(std::shared_ptr<boost::asio::ip::tcp::socket> socket, std::vector<std::uint8_t> buffered,
                            net::AdmissionGuard place, Limits limits, net::IncomingConnection session,
                            net::InboxSender inbox);

}  // namespace zanur::host::web

// The local web server's connection handler: HTTP/1.1 requests on a routed TCP connection
// (static files, keep-alive), and the upgrade of "/vexo" to the WebSocket bridge that carries
// the session protocol to the engine.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/net/listen.hpp"
#include "host/web/options.hpp"

namespace zanur::host::web {

struct ServerContext {
    std::shared_ptr<net::WebState> web;
    net::InboxSender inbox;
    Limits limits;
    BlockingRunner blocking;
};

// Serves one connection whose first byte is not the session protocol's, until it is closed
// or handed to a WebSocket bridge. Holds the place as long as the connection (or its bridge)
// lives; the place's holder that takes it over closes the socket.
boost::asio::awaitable<void> handle_connection(std::shared_ptr<boost::asio::ip::tcp::socket> socket, std::string peer,
                                               net::AdmissionGuard place, ServerContext context);

// What the direct listeners are given to serve their web connections: each one served on its
// socket's strand with these limits, looking files up through `blocking`.
net::WebHandler connection_handler(Limits limits, BlockingRunner blocking);

}  // namespace zanur::host::web

// The task of one connection request: the punch socket search, the LAN sockets on one port,
// the host's candidates announced ("accept_path", then "addresses" when there are LAN ones),
// the race, and the finished notice that ends the request's routing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "rendezvous/connect/request_context.hpp"

namespace zanur::rendezvous::connect {

boost::asio::awaitable<void> session_task(RequestContext ctx);

}  // namespace zanur::rendezvous::connect

// The ByteTransport over an accepted TCP socket.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "host/net/byte_transport.hpp"

namespace zanur::host::net {

std::unique_ptr<ByteTransport> make_tcp_transport(boost::asio::ip::tcp::socket socket);

}  // namespace zanur::host::net

// The ByteTransport over an accepted TCP socket.
#pragma once

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/net/byte_transport.hpp"

namespace zanur::host::net {

// The socket operations' completion token: the awaited result is the error code and the value
// instead of an exception.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

std::unique_ptr<ByteTransport> make_tcp_transport(boost::asio::ip::tcp::socket socket);

}  // namespace zanur::host::net

// The paired TLS stream of a relay's TCP tunnel, as it leaves the connection set-up.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "rendezvous/connect/request_context.hpp"

namespace zanur::rendezvous::connect {

struct TlsTunnel {
    TlsTunnel(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls) : stream(std::move(socket), tls) {}
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
};

TlsTunnelPtr make_tunnel(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);

}  // namespace zanur::rendezvous::connect

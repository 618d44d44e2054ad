// Address texts of the direct-connect listener: how a peer is named and where the host can be
// reached.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace zanur::host::net {

// The address without port: dotted decimal for IPv4, the standard form for IPv6, and an
// IPv4-mapped IPv6 address written as its IPv4 address.
std::string ip_text(const boost::asio::ip::address& address);

}  // namespace zanur::host::net

namespace zanur::host::net {

// The address texts shown for direct connections: for a loopback listener only
// "127.0.0.1:port"; otherwise the address of the interface that carries outgoing traffic
// (when it can be found) and then "127.0.0.1:port".
std::vector<std::string> local_addresses(const boost::asio::ip::tcp::endpoint& bound);

}  // namespace zanur::host::net

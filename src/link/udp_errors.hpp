// UDP receive errors that only report an ICMP answer to an earlier datagram (the peer's port
// closed, no route for a moment): receive loops drop them and read on.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace zanur::link {

// Connection refused or reset: a port-unreachable answer.
inline bool is_refused_or_reset(const boost::system::error_code& ec) {
    return ec == boost::asio::error::connection_refused || ec == boost::asio::error::connection_reset;
}

// The four kinds a datagram socket's receive path ignores.
inline bool is_transient_receive_error(const boost::system::error_code& ec) {
    return is_refused_or_reset(ec) || ec == boost::asio::error::host_unreachable ||
           ec == boost::asio::error::network_unreachable;
}

inline bool is_would_block(const boost::system::error_code& ec) {
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

}  // namespace zanur::link

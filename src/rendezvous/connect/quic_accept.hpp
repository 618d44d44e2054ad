// The host's side of every QUIC path of a request: one incoming connection on a server
// endpoint before a deadline, made into a link connection that owns the endpoint. Without one,
// the endpoint is closed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "link/link_connection.hpp"
#include "link/quic_endpoint.hpp"

namespace zanur::rendezvous::connect {

// The QUIC options of every attempt's endpoint: a 1 MiB send window and congestion control.
inline constexpr std::uint64_t attempt_send_window = 1'048'576;

// The IP address of a link's peer as reports carry it (an IPv4-mapped address as IPv4).
std::string peer_ip_text(const link::LinkConnection& connection);

// The connection, or `late_text` when the deadline passed first, or the link's error text.
// The accept is tried before the deadline is looked at.
boost::asio::awaitable<Result<std::shared_ptr<link::LinkConnection>, std::string>> accept_before(
    const boost::asio::any_io_executor& runtime, link::QuicEndpoint endpoint,
    std::chrono::steady_clock::time_point deadline, std::string late_text);

// "<label> : aucune connexion du pair".
std::string no_peer_text(std::string_view label);

}  // namespace zanur::rendezvous::connect

// The two LAN attempts of a request: TCP with the 26-byte greeting ("ZANUR-LAN1" and the
// request's session id, echoed by the host) on the request's listener, and QUIC on the
// request's UDP socket of the same port. Both end silently when nothing connects.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "rendezvous/connect/request_context.hpp"

namespace zanur::rendezvous::connect {

inline constexpr std::string_view lan_magic = "ZANUR-LAN1";
inline constexpr std::size_t greeting_size = 26;
using Greeting = std::array<std::uint8_t, greeting_size>;
Greeting lan_greeting(const Bytes16& session_id);

inline constexpr std::chrono::seconds greeting_wait{2};
inline constexpr int greeting_failures_tolerated = 7;

using UdpSocketPtr = std::shared_ptr<boost::asio::ip::udp::socket>;

struct LanSockets {
    UdpSocketPtr udp;  // same port as the listener, when there is one
    std::optional<boost::asio::ip::tcp::acceptor> listener;
};

// A TCP listener on 0.0.0.0 and `port` (0: any), or the bind error.
Result<boost::asio::ip::tcp::acceptor, boost::system::error_code> bind_listener(const boost::asio::any_io_executor& ex,
                                                                                std::uint16_t port);

// With UDP paths: up to 8 tries of a UDP socket on any port and a listener on the same port;
// otherwise, or when that fails, a listener on any port alone.
LanSockets bind_pair(const boost::asio::any_io_executor& ex, bool udp_paths);

// The first connection that sends exactly `expected` within its 2 seconds, after the greeting
// was echoed; nothing after the eighth failure or an accept error. No limit of its own: close
// the listener to end it.
boost::asio::awaitable<std::optional<std::pair<boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint>>>
accept_greeting(boost::asio::ip::tcp::acceptor& listener, Greeting expected);

boost::asio::awaitable<void> attempt_lan_tcp(std::optional<boost::asio::ip::tcp::acceptor> listener,
                                             const RequestContext& ctx, SharedFlag connected, SharedFlag lan_udp);

boost::asio::awaitable<void> attempt_lan_udp(UdpSocketPtr socket, const RequestContext& ctx, SharedFlag connected,
                                             SharedFlag lan_udp);

}  // namespace zanur::rendezvous::connect

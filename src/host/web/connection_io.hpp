// Socket operations with time limits for the web server: a limit cancels the socket's
// pending operation when it passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zanur::host::web {

// One timer that, once armed, cancels the socket's operations when its instant passes.
// Lives on the connection's executor, beside the socket, and must not outlive it.
class SocketLimit {
public:
    explicit SocketLimit(boost::asio::ip::tcp::socket& socket) : socket_(&socket), timer_(socket.get_executor()) {}
    void arm(std::chrono::steady_clock::time_point at);
    void disarm() { timer_.cancel(); }

private:
    boost::asio::ip::tcp::socket* socket_;
    boost::asio::steady_timer timer_;
};

// Writes every byte within `limit`; false on failure or when the limit passed.
boost::asio::awaitable<bool> write_within(boost::asio::ip::tcp::socket& socket, SocketLimit& limit,
                                          std::chrono::milliseconds within, std::span<const std::uint8_t> bytes);
boost::asio::awaitable<bool> write_within(boost::asio::ip::tcp::socket& socket, SocketLimit& limit,
                                          std::chrono::milliseconds within, std::string_view bytes);

// Shuts the sending direction down, then closes the socket. What the client still sends is
// read and dropped for a moment first (at most `within`): closing with unread bytes makes
// the system reset the connection, which can destroy the response before the client reads it.
boost::asio::awaitable<void> half_close_and_close(boost::asio::ip::tcp::socket& socket, SocketLimit& limit,
                                                  std::chrono::milliseconds within);

}  // namespace zanur::host::web

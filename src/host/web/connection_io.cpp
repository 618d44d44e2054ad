#include "host/web/connection_io.hpp"

#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "host/net/tcp_transport.hpp"

namespace zanur::host::web {

namespace asio = boost::asio;

void SocketLimit::arm(std::chrono::steady_clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([socket = socket_](boost::system::error_code ec) {
        if (ec) return;  // disarmed, re-armed or gone
        boost::system::error_code ignored;
        socket->cancel(ignored);
    });
}

asio::awaitable<bool> write_within(asio::ip::tcp::socket& socket, SocketLimit& limit, std::chrono::milliseconds within,
                                   std::span<const std::uint8_t> bytes) {
    limit.arm(std::chrono::steady_clock::now() + within);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), net::use_tuple);
    limit.disarm();
    co_return !ec && n == bytes.size();
}

asio::awaitable<bool> write_within(asio::ip::tcp::socket& socket, SocketLimit& limit, std::chrono::milliseconds within,
                                   std::string_view bytes) {
    co_return co_await write_within(socket, limit, within,
                                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

asio::awaitable<void> half_close_and_close(asio::ip::tcp::socket& socket, SocketLimit& limit,
                                           std::chrono::milliseconds within) {
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    limit.arm(std::chrono::steady_clock::now() + within);
    std::array<std::uint8_t, 4096> sink{};
    std::size_t dropped = 0;
    constexpr std::size_t most = 1 << 20;
    while (dropped < most) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), net::use_tuple);
        if (ec || n == 0) break;
        dropped += n;
    }
    limit.disarm();
    socket.close(ignored);
}

}  // namespace zanur::host::web

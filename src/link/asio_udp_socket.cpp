#include "link/asio_udp_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zanur::link {

namespace asio = boost::asio;

namespace {
// Room for bursts of QUIC datagrams, so that they are not dropped by the local stack.
constexpr int socket_buffer_bytes = 4 * 1024 * 1024;
}  // namespace

Result<std::shared_ptr<AsioUdpSocket>, std::string> AsioUdpSocket::bind(const asio::any_io_executor& executor,
                                                                        const UdpEndpoint& address) {
    asio::ip::udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(address.protocol(), ec);
    if (!ec) socket.bind(address, ec);
    if (ec) return err(ec.message());
    socket.non_blocking(true, ec);
    if (ec) return err(ec.message());
    // Best effort: a smaller buffer only costs retransmissions.
    socket.set_option(asio::socket_base::receive_buffer_size(socket_buffer_bytes), ec);
    socket.set_option(asio::socket_base::send_buffer_size(socket_buffer_bytes), ec);
    return std::make_shared<AsioUdpSocket>(std::move(socket));
}

AsioUdpSocket::AsioUdpSocket(asio::ip::udp::socket socket) : socket_(std::move(socket)) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
}

std::string AsioUdpSocket::debug_text() const {
    auto local = local_address();
    if (!local) return "AsioUdpSocket(closed)";
    return "AsioUdpSocket(" + local->address().to_string() + ":" + std::to_string(local->port()) + ")";
}

boost::system::error_code AsioUdpSocket::try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) {
    boost::system::error_code ec;
    socket_.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
    return ec;
}

asio::awaitable<void> AsioUdpSocket::wait_writable() {
    co_await socket_.async_wait(asio::socket_base::wait_write, asio::as_tuple(asio::use_awaitable));
}

Result<ReceivedDatagram, boost::system::error_code> AsioUdpSocket::try_receive(std::span<std::uint8_t> buffer) {
    boost::system::error_code ec;
    ReceivedDatagram d;
    d.size = socket_.receive_from(asio::buffer(buffer.data(), buffer.size()), d.source, 0, ec);
    if (ec) return err(ec);
    return d;
}

asio::awaitable<void> AsioUdpSocket::wait_readable() {
    co_await socket_.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
}

Result<UdpEndpoint, boost::system::error_code> AsioUdpSocket::local_address() const {
    boost::system::error_code ec;
    auto ep = socket_.local_endpoint(ec);
    if (ec) return err(ec);
    return ep;
}

void AsioUdpSocket::close() {
    boost::system::error_code ec;
    socket_.close(ec);
}

}  // namespace zanur::link

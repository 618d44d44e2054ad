#include "link/asio_udp_socket.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zanur::link {

namespace asio = boost::asio;

namespace {
// Room for bursts of QUIC datagrams, so that they are not dropped by the local stack.
constexpr int socket_buffer_bytes = 4 * 1024 * 1024;
// Datagrams per sendmmsg or recvmmsg call.
constexpr std::size_t max_batch = 64;

boost::system::error_code last_error() { return {errno, boost::asio::error::get_system_category()}; }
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

BatchSent AsioUdpSocket::try_send_batch(std::span<const OutgoingDatagram> datagrams) {
    BatchSent result;
    std::array<mmsghdr, max_batch> headers;
    std::array<iovec, max_batch> vectors;
    while (result.sent < datagrams.size()) {
        const std::size_t n = std::min(max_batch, datagrams.size() - result.sent);
        for (std::size_t i = 0; i < n; ++i) {
            const OutgoingDatagram& d = datagrams[result.sent + i];
            vectors[i] = iovec{const_cast<std::uint8_t*>(d.bytes.data()), d.bytes.size()};
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(d.to.data());
            headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(d.to.size());
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int rv = ::sendmmsg(socket_.native_handle(), headers.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
        if (rv < 0) {
            if (errno == EINTR) continue;
            result.error = last_error();
            return result;
        }
        // A short count means the next datagram failed: the next call reports why.
        result.sent += static_cast<std::size_t>(rv);
    }
    return result;
}

Result<std::size_t, boost::system::error_code> AsioUdpSocket::try_receive_batch(std::span<ReceiveSlot> slots) {
    std::array<mmsghdr, max_batch> headers;
    std::array<iovec, max_batch> vectors;
    std::array<sockaddr_storage, max_batch> sources;
    const std::size_t n = std::min(max_batch, slots.size());
    for (std::size_t i = 0; i < n; ++i) {
        vectors[i] = iovec{slots[i].buffer.data(), slots[i].buffer.size()};
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_name = &sources[i];
        headers[i].msg_hdr.msg_namelen = sizeof sources[i];
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    int rv;
    do {
        rv = ::recvmmsg(socket_.native_handle(), headers.data(), static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    } while (rv < 0 && errno == EINTR);
    if (rv < 0) return err(last_error());
    for (std::size_t i = 0; i < static_cast<std::size_t>(rv); ++i) {
        ReceivedDatagram& d = slots[i].datagram;
        const bool truncated = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        d.size = truncated ? 0 : headers[i].msg_len;
        const std::size_t name_size = std::min<std::size_t>(headers[i].msg_hdr.msg_namelen, d.source.capacity());
        std::memcpy(d.source.data(), &sources[i], name_size);
        d.source.resize(name_size);
    }
    return static_cast<std::size_t>(rv);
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

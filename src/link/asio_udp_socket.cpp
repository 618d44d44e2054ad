#include "link/asio_udp_socket.hpp"

#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/socket_base.hpp>

namespace zanur::link {

namespace asio = boost::asio;

namespace {
// Room for bursts of QUIC datagrams, so that they are not dropped by the local stack.
constexpr int socket_buffer_bytes = 4 * 1024 * 1024;
// Buffers (one datagram, or a run cut by the kernel) per sendmmsg or recvmmsg call.
constexpr std::size_t max_batch = 64;
// Datagrams per segmented buffer: the kernel's limit, and what fits a UDP length.
constexpr std::size_t max_segments = 64;
constexpr std::size_t max_segmented_bytes = 65'000;
// Datagrams per segmented sendmmsg call.
constexpr std::size_t max_segmented_datagrams = 512;

boost::system::error_code last_error() { return {errno, boost::asio::error::get_system_category()}; }

void set_endpoint(UdpEndpoint& ep, const sockaddr_storage& address, socklen_t size) {
    const std::size_t n = std::min<std::size_t>(size, ep.capacity());
    std::memcpy(ep.data(), &address, n);
    ep.resize(n);
}

// Room for one control message of type T.
template <class T>
union Control {
    char bytes[CMSG_SPACE(sizeof(T))];
    cmsghdr align;
};
}  // namespace

Result<std::shared_ptr<AsioUdpSocket>, std::string> AsioUdpSocket::bind(const asio::any_io_executor& executor,
                                                                        const UdpEndpoint& address, bool offload) {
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
    return std::make_shared<AsioUdpSocket>(std::move(socket), offload);
}

AsioUdpSocket::AsioUdpSocket(asio::ip::udp::socket socket, bool offload) {
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    // Out of the runtime's reactor: there every arriving datagram would also wake a runtime
    // thread, though only the endpoint's thread reads the socket.
    const int fd = socket.is_open() ? socket.release(ec) : -1;
    fd_.store(ec ? -1 : fd);
    if (!offload || fd_ < 0) return;
    // A kernel that knows the options offers the offload; a route that cannot take segmented
    // buffers is found at the first send (see try_send_batch).
    int value = 0;
    socklen_t length = sizeof value;
    send_offload_ = ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &value, &length) == 0;
    const int on = 1;
    receive_offload_ = ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

std::string AsioUdpSocket::debug_text() const {
    auto local = local_address();
    if (!local) return "AsioUdpSocket(closed)";
    return "AsioUdpSocket(" + local->address().to_string() + ":" + std::to_string(local->port()) + ")";
}

AsioUdpSocket::~AsioUdpSocket() { close(); }

boost::system::error_code AsioUdpSocket::try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) {
    ssize_t rv;
    do {
        rv = ::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT, to.data(), static_cast<socklen_t>(to.size()));
    } while (rv < 0 && errno == EINTR);
    return rv < 0 ? last_error() : boost::system::error_code{};
}

Result<ReceivedDatagram, boost::system::error_code> AsioUdpSocket::try_receive(std::span<std::uint8_t> buffer) {
    sockaddr_storage source{};
    socklen_t source_size = sizeof source;
    ssize_t rv;
    do {
        rv = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source),
                        &source_size);
    } while (rv < 0 && errno == EINTR);
    if (rv < 0) return err(last_error());
    ReceivedDatagram d;
    d.size = static_cast<std::size_t>(rv);
    set_endpoint(d.source, source, source_size);
    return d;
}

BatchSent AsioUdpSocket::try_send_batch(std::span<const OutgoingDatagram> datagrams) {
    if (!send_offload_) return send_one_by_one(datagrams);
    BatchSent r = send_segmented(datagrams);
    if (r.sent < datagrams.size() && (r.error == asio::error::invalid_argument || r.error.value() == EIO)) {
        // The route cannot cut segmented buffers (a device without checksum offload answers
        // EIO): from now on every datagram goes on its own.
        send_offload_ = false;
        BatchSent rest = send_one_by_one(datagrams.subspan(r.sent));
        rest.sent += r.sent;
        return rest;
    }
    return r;
}

BatchSent AsioUdpSocket::send_one_by_one(std::span<const OutgoingDatagram> datagrams) {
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
        const int rv = ::sendmmsg(fd_, headers.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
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

// Each buffer is a run of datagrams to one address, all of the first one's size but the last,
// which may be shorter; the kernel cuts it at that size.
BatchSent AsioUdpSocket::send_segmented(std::span<const OutgoingDatagram> datagrams) {
    BatchSent result;
    std::array<mmsghdr, max_batch> headers;
    std::array<iovec, max_segmented_datagrams> vectors;
    std::array<Control<std::uint16_t>, max_batch> controls;
    std::array<std::size_t, max_batch> run_lengths;
    while (result.sent < datagrams.size()) {
        std::size_t h = 0, v = 0, i = result.sent;
        while (h < max_batch && i < datagrams.size() && v < vectors.size()) {
            const OutgoingDatagram& first = datagrams[i];
            const std::size_t segment = first.bytes.size();
            std::size_t n = 1, bytes = segment;
            while (i + n < datagrams.size() && n < max_segments && v + n < vectors.size()) {
                const OutgoingDatagram& d = datagrams[i + n];
                if (d.bytes.size() > segment || bytes + d.bytes.size() > max_segmented_bytes || d.to != first.to) break;
                bytes += d.bytes.size();
                ++n;
                if (d.bytes.size() < segment) break;  // a shorter one ends the run
            }
            for (std::size_t k = 0; k < n; ++k) {
                const OutgoingDatagram& d = datagrams[i + k];
                vectors[v + k] = iovec{const_cast<std::uint8_t*>(d.bytes.data()), d.bytes.size()};
            }
            mmsghdr& m = headers[h];
            m = mmsghdr{};
            m.msg_hdr.msg_name = const_cast<sockaddr*>(first.to.data());
            m.msg_hdr.msg_namelen = static_cast<socklen_t>(first.to.size());
            m.msg_hdr.msg_iov = &vectors[v];
            m.msg_hdr.msg_iovlen = n;
            if (n > 1) {
                m.msg_hdr.msg_control = controls[h].bytes;
                m.msg_hdr.msg_controllen = sizeof controls[h].bytes;
                cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
                const auto size = static_cast<std::uint16_t>(segment);
                std::memcpy(CMSG_DATA(c), &size, sizeof size);
            }
            run_lengths[h] = n;
            v += n;
            i += n;
            ++h;
        }
        const int rv = ::sendmmsg(fd_, headers.data(), static_cast<unsigned>(h), MSG_DONTWAIT);
        if (rv < 0) {
            if (errno == EINTR) continue;
            result.error = last_error();
            return result;
        }
        for (int k = 0; k < rv; ++k) result.sent += run_lengths[static_cast<std::size_t>(k)];
        if (static_cast<std::size_t>(rv) < h) {
            // The next buffer failed: a second call says why.
            continue;
        }
    }
    return result;
}

Result<std::size_t, boost::system::error_code> AsioUdpSocket::try_receive_batch(std::span<ReceiveSlot> slots) {
    std::array<mmsghdr, max_batch> headers;
    std::array<iovec, max_batch> vectors;
    std::array<sockaddr_storage, max_batch> sources;
    std::array<Control<int>, max_batch> controls;
    const std::size_t n = std::min(max_batch, slots.size());
    for (std::size_t i = 0; i < n; ++i) {
        vectors[i] = iovec{slots[i].buffer.data(), slots[i].buffer.size()};
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_name = &sources[i];
        headers[i].msg_hdr.msg_namelen = sizeof sources[i];
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        if (receive_offload_) {
            headers[i].msg_hdr.msg_control = controls[i].bytes;
            headers[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
        }
    }
    int rv;
    do {
        rv = ::recvmmsg(fd_, headers.data(), static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    } while (rv < 0 && errno == EINTR);
    if (rv < 0) return err(last_error());
    for (std::size_t i = 0; i < static_cast<std::size_t>(rv); ++i) {
        ReceivedDatagram& d = slots[i].datagram;
        const bool truncated = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        d.size = truncated ? 0 : headers[i].msg_len;
        d.segment = 0;
        for (cmsghdr* c = receive_offload_ ? CMSG_FIRSTHDR(&headers[i].msg_hdr) : nullptr; c;
             c = CMSG_NXTHDR(&headers[i].msg_hdr, c)) {
            if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
            int segment = 0;
            std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
            if (segment > 0 && static_cast<std::size_t>(segment) < d.size) d.segment = static_cast<std::size_t>(segment);
        }
        set_endpoint(d.source, sources[i], headers[i].msg_hdr.msg_namelen);
    }
    return static_cast<std::size_t>(rv);
}

int AsioUdpSocket::native_handle() { return fd_; }

Result<UdpEndpoint, boost::system::error_code> AsioUdpSocket::local_address() const {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return err(last_error());
    UdpEndpoint ep;
    set_endpoint(ep, local, size);
    return ep;
}

void AsioUdpSocket::close() {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace zanur::link

#include "link/relay/relay_udp_socket.hpp"

#include <algorithm>
#include <cstring>


#include "link/udp_errors.hpp"

namespace zanur::link::relay {

namespace asio = boost::asio;

RelayUdpSocket::RelayUdpSocket(UdpEndpoint relay, std::shared_ptr<asio::ip::udp::socket> socket, SessionTag tag)
    : SharedUdpSocket(std::move(socket)), relay_(std::move(relay)), tag_(tag) {}

std::string RelayUdpSocket::debug_text() const {
    return "RelayUdpSocket { relay: " + relay_.address().to_string() + ":" + std::to_string(relay_.port()) + " }";
}

boost::system::error_code RelayUdpSocket::try_send(const UdpEndpoint&, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > max_relayed_datagram) return make_error_code(boost::system::errc::message_size);
    std::vector<std::uint8_t> frame(frame_header_size + tag_.size() + bytes.size());
    const std::size_t length = tag_.size() + bytes.size();
    frame[0] = data_frame_kind;
    frame[1] = static_cast<std::uint8_t>(length >> 8);
    frame[2] = static_cast<std::uint8_t>(length & 0xFF);
    std::copy(tag_.begin(), tag_.end(), frame.begin() + frame_header_size);
    std::copy(bytes.begin(), bytes.end(), frame.begin() + frame_header_size + tag_.size());
    boost::system::error_code ec;
    socket().send(asio::buffer(frame), 0, ec);
    // Any other failure loses the datagram as a congested network would; QUIC sends it again.
    if (ec && is_would_block(ec)) return ec;
    return {};
}

Result<ReceivedDatagram, boost::system::error_code> RelayUdpSocket::try_receive(std::span<std::uint8_t> buffer) {
    constexpr std::size_t prefix = frame_header_size + std::tuple_size_v<SessionTag>;
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = socket().receive(asio::buffer(buffer.data(), buffer.size()), 0, ec);
        if (ec) {
            if (is_transient_receive_error(ec)) continue;
            return err(ec);
        }
        if (n < prefix || buffer[0] != data_frame_kind) continue;
        const std::size_t length = (std::size_t{buffer[1]} << 8) | buffer[2];
        if (length != n - frame_header_size) continue;
        if (!std::equal(tag_.begin(), tag_.end(), buffer.begin() + frame_header_size)) continue;
        const std::size_t size = n - prefix;
        std::memmove(buffer.data(), buffer.data() + prefix, size);
        return ReceivedDatagram{size, relay_};
    }
}

Result<QuicEndpoint, std::string> relay_endpoint(const asio::any_io_executor& executor, const UdpEndpoint& relay,
                                                 std::shared_ptr<asio::ip::udp::socket> socket, const SessionTag& tag,
                                                 bool server, const QuicOptions& options,
                                                 std::shared_ptr<const TransportConfig> transport) {
    auto relayed = std::make_shared<RelayUdpSocket>(relay, std::move(socket), tag);
    return QuicEndpoint::make(executor, std::move(relayed), server, options, std::move(transport));
}

}  // namespace zanur::link::relay

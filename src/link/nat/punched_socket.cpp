#include "link/nat/punched_socket.hpp"

#include "link/udp_errors.hpp"

namespace zanur::link::nat {

namespace asio = boost::asio;

PunchedSocket::PunchedSocket(std::shared_ptr<asio::ip::udp::socket> socket, const PunchToken& token)
    : SharedUdpSocket(std::move(socket)), token_(token) {}

std::string PunchedSocket::debug_text() const {
    return "PunchedSocket { local: " + local_text() + ", .. }";
}

boost::system::error_code PunchedSocket::try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) {
    boost::system::error_code ec;
    socket().send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
    // Any other failure loses the datagram as a congested network would; QUIC sends it again.
    if (ec && is_would_block(ec)) return ec;
    return {};
}

Result<ReceivedDatagram, boost::system::error_code> PunchedSocket::try_receive(std::span<std::uint8_t> buffer) {
    for (;;) {
        boost::system::error_code ec;
        ReceivedDatagram d;
        d.size = socket().receive_from(asio::buffer(buffer.data(), buffer.size()), d.source, 0, ec);
        if (ec) {
            if (is_transient_receive_error(ec)) continue;
            return err(ec);
        }
        const auto datagram = buffer.first(d.size);
        if (!is_punch_packet(datagram)) return d;
        // The peer keeps its mapping open with probes: answer each valid one, hand none to QUIC.
        if (const auto reply = reply_packet(datagram, token_)) {
            boost::system::error_code ignored;
            socket().send_to(asio::buffer(*reply), d.source, 0, ignored);
        }
    }
}

Result<QuicEndpoint, std::string> punched_endpoint(const asio::any_io_executor& executor,
                                                   std::shared_ptr<asio::ip::udp::socket> socket,
                                                   const PunchToken& token, bool server,
                                                   std::optional<std::uint64_t> send_window, bool congestion_switch,
                                                   std::shared_ptr<const TransportConfig> transport) {
    auto punched = std::make_shared<PunchedSocket>(std::move(socket), token);
    return QuicEndpoint::make(executor, std::move(punched), server, quic_options(send_window, congestion_switch),
                              std::move(transport));
}

}  // namespace zanur::link::nat

// PunchedSocket: the QuicUdpSocket of a hole-punched path, on the very socket that sent the
// punch probes. Datagrams pass through both ways; a valid probe the peer still sends is
// answered at once with a reply and never reaches QUIC, other punch packets are swallowed.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "link/nat/punch_packet.hpp"
#include "link/quic_endpoint.hpp"
#include "link/shared_udp_socket.hpp"

namespace zanur::link::nat {

class PunchedSocket final : public SharedUdpSocket {
public:
    PunchedSocket(std::shared_ptr<boost::asio::ip::udp::socket> socket, const PunchToken& token);

    std::string debug_text() const override;
    boost::system::error_code try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) override;
    Result<ReceivedDatagram, boost::system::error_code> try_receive(std::span<std::uint8_t> buffer) override;

private:
    PunchToken token_;
};

// A QUIC endpoint over a PunchedSocket; the host is the server on this path.
Result<QuicEndpoint, std::string> punched_endpoint(const boost::asio::any_io_executor& executor,
                                                   std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                                   const PunchToken& token, bool server,
                                                   std::optional<std::uint64_t> send_window, bool congestion_switch,
                                                   std::shared_ptr<const TransportConfig> transport = nullptr);

}  // namespace zanur::link::nat

// RelayUdpSocket: the QuicUdpSocket of a relayed path. Each QUIC datagram travels to the relay
// as one data frame with the session tag; only data frames with that tag come back to QUIC, all
// reported as coming from the relay, whoever sent them.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "link/quic_endpoint.hpp"
#include "link/relay/frame.hpp"
#include "link/shared_udp_socket.hpp"

namespace zanur::link::relay {

class RelayUdpSocket final : public SharedUdpSocket {
public:
    // `socket` is open, non-blocking or not, and connected to `relay`.
    RelayUdpSocket(UdpEndpoint relay, std::shared_ptr<boost::asio::ip::udp::socket> socket, SessionTag tag);

    std::string debug_text() const override;
    // The destination is ignored: everything goes to the relay.
    boost::system::error_code try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) override;
    Result<ReceivedDatagram, boost::system::error_code> try_receive(std::span<std::uint8_t> buffer) override;

private:
    UdpEndpoint relay_;
    SessionTag tag_;
};

// A QUIC endpoint over a RelayUdpSocket made of the three values.
Result<QuicEndpoint, std::string> relay_endpoint(const boost::asio::any_io_executor& executor, const UdpEndpoint& relay,
                                                 std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                                 const SessionTag& tag, bool server, const QuicOptions& options,
                                                 std::shared_ptr<const TransportConfig> transport = nullptr);

}  // namespace zanur::link::relay

// PunchedSocket: the QuicUdpSocket of a hole-punched path, on the very socket that sent the
// punch probes. Datagrams pass through both ways; a valid probe the peer still sends is
// answered at once with a reply and never reaches QUIC, other punch packets are swallowed.
// A gated socket hands QUIC only the datagrams of senders that proved they know the token by
// a valid probe: on a path where the peer probes before QUIC (hole punching), a stranger cannot
// take the request's connection by arriving first.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "link/nat/punch_packet.hpp"
#include "link/quic_endpoint.hpp"
#include "link/shared_udp_socket.hpp"

namespace zanur::link::nat {

class PunchedSocket final : public SharedUdpSocket {
public:
    PunchedSocket(std::shared_ptr<boost::asio::ip::udp::socket> socket, const PunchToken& token,
                  bool gated = false);

    std::string debug_text() const override;
    boost::system::error_code try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) override;
    Result<ReceivedDatagram, boost::system::error_code> try_receive(std::span<std::uint8_t> buffer) override;

    // How many senders a gated socket remembers; the oldest is forgotten first.
    static constexpr std::size_t max_admitted = 16;

private:
    bool admitted(const UdpEndpoint& source) const;
    void admit(const UdpEndpoint& source);

    PunchToken token_;
    bool gated_;
    mutable std::mutex admitted_mutex_;
    std::vector<UdpEndpoint> admitted_;
};

// A QUIC endpoint over a PunchedSocket; the host is the server on this path.
Result<QuicEndpoint, std::string> punched_endpoint(const boost::asio::any_io_executor& executor,
                                                   std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                                   const PunchToken& token, bool server,
                                                   std::optional<std::uint64_t> send_window, bool congestion_switch,
                                                   std::shared_ptr<const TransportConfig> transport = nullptr,
                                                   bool gated = false);

}  // namespace zanur::link::nat

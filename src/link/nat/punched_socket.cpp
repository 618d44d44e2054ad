#include "link/nat/punched_socket.hpp"

#include <algorithm>

#include "link/udp_errors.hpp"

namespace zanur::link::nat {

namespace asio = boost::asio;

PunchedSocket::PunchedSocket(std::shared_ptr<asio::ip::udp::socket> socket, const PunchToken& token, bool gated)
    : SharedUdpSocket(std::move(socket)), token_(token), gated_(gated) {}

bool PunchedSocket::admitted(const UdpEndpoint& source) const {
    std::lock_guard g(admitted_mutex_);
    return std::find(admitted_.begin(), admitted_.end(), source) != admitted_.end();
}

void PunchedSocket::admit(const UdpEndpoint& source) {
    std::lock_guard g(admitted_mutex_);
    if (std::find(admitted_.begin(), admitted_.end(), source) != admitted_.end()) return;
    if (admitted_.size() == max_admitted) admitted_.erase(admitted_.begin());
    admitted_.push_back(source);
}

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
        if (!is_punch_packet(datagram)) {
            if (!gated_ || admitted(d.source)) return d;
            continue;
        }
        // The peer keeps its mapping open with probes: answer each valid one, hand none to QUIC.
        if (const auto reply = reply_packet(datagram, token_)) {
            if (gated_) admit(d.source);
            boost::system::error_code ignored;
            socket().send_to(asio::buffer(*reply), d.source, 0, ignored);
        }
    }
}

Result<QuicEndpoint, std::string> punched_endpoint(const asio::any_io_executor& executor,
                                                   std::shared_ptr<asio::ip::udp::socket> socket,
                                                   const PunchToken& token, bool server,
                                                   std::optional<std::uint64_t> send_window, bool congestion_switch,
                                                   std::shared_ptr<const TransportConfig> transport, bool gated) {
    auto punched = std::make_shared<PunchedSocket>(std::move(socket), token, gated);
    return QuicEndpoint::make(executor, std::move(punched), server, quic_options(send_window, congestion_switch),
                              std::move(transport));
}

}  // namespace zanur::link::nat

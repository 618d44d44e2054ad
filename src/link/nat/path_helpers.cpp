#include "link/nat/path_helpers.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/log.hpp"

namespace zanur::link::nat {

namespace {
constexpr std::int64_t max_punch_delay_ms = 300;
}  // namespace

std::string_view attempt_label(AttemptKind kind) {
    switch (kind) {
        case AttemptKind::UdpLan: return "UDP LAN";
        case AttemptKind::TcpLan: return "TCP LAN";
        case AttemptKind::UdpPunch: return log::in_language("perçage UDP", "UDP hole punching");
        case AttemptKind::UdpRelay: return log::in_language("relais UDP", "UDP relay");
        case AttemptKind::RelayTcpTunnel: return log::in_language("tunnel TCP du relais", "relay's TCP tunnel");
    }
    return "UDP LAN";
}

std::string attempt_failed_text(AttemptKind kind, std::string_view reason) {
    return std::string(attempt_label(kind)) + std::string(log::in_language(" en échec (", " failed (")) +
           std::string(reason) + ")";
}

std::string lan_paths_skipped_text(std::string_view reason) {
    return std::string(log::in_language("chemins LAN non tentés (", "LAN paths not tried (")) + std::string(reason) + ")";
}

std::chrono::milliseconds punch_delay(std::uint64_t target, std::int64_t now) {
    // The exact difference; a target beyond the signed range is far in the future anyway.
    const __int128 difference = static_cast<__int128>(target) - static_cast<__int128>(now);
    if (difference <= 0) return std::chrono::milliseconds(0);
    if (difference >= max_punch_delay_ms) return std::chrono::milliseconds(max_punch_delay_ms);
    return std::chrono::milliseconds(static_cast<std::int64_t>(difference));
}

std::vector<boost::asio::ip::address_v4> primary_ipv4() {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    // Connecting a UDP socket only picks the route: nothing is sent to the documentation address.
    if (!ec) socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("192.0.2.1"), 9), ec);
    if (ec) return {};
    const auto local = socket.local_endpoint(ec);
    if (ec || !local.address().is_v4() || local.address().to_v4().is_unspecified()) return {};
    return {local.address().to_v4()};
}

}  // namespace zanur::link::nat

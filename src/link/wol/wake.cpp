#include "link/wol/wake.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace zanur::link::wol {

std::size_t wake_macs(const std::vector<std::string>& macs, const std::optional<std::vector<WolAdapter>>& inventory) {
    std::vector<Mac> parsed;
    for (const auto& text : macs)
        if (const auto mac = parse_mac(text)) parsed.push_back(*mac);
    if (parsed.empty()) return 0;
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
    if (ec) return 0;
    const auto targets = broadcast_targets(inventory.value_or(std::vector<WolAdapter>{}));
    std::size_t sent = 0;
    for (const auto& mac : parsed) {
        const auto packet = magic_packet(mac);
        for (const auto& target : targets) {
            socket.send_to(asio::buffer(packet), target, 0, ec);
            if (!ec) ++sent;
        }
    }
    return sent;
}

}  // namespace zanur::link::wol

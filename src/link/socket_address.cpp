#include "link/socket_address.hpp"

#include <charconv>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace zanur::link {

namespace {

std::optional<std::uint16_t> port_of(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<UdpEndpoint> parse_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = port_of(text.substr(colon + 1));
    if (!port) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    boost::system::error_code ec;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.find('%') != std::string_view::npos) return std::nullopt;
        const auto v6 = boost::asio::ip::make_address_v6(std::string(host), ec);
        if (ec) return std::nullopt;
        return UdpEndpoint(v6, *port);
    }
    if (host.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    const auto v4 = boost::asio::ip::make_address_v4(std::string(host), ec);
    if (ec) return std::nullopt;
    return UdpEndpoint(v4, *port);
}

}  // namespace zanur::link

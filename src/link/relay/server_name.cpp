#include "link/relay/server_name.hpp"

#include "link/socket_address.hpp"
#include "net-client/server_name.hpp"

namespace zanur::link::relay {

namespace {

std::string host_part(std::string_view address) {
    if (const auto socket = parse_socket_address(address)) return socket->address().to_string();
    const auto colon = address.rfind(':');
    std::string_view host = colon == std::string_view::npos ? address : address.substr(0, colon);
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    return std::string(host);
}

}  // namespace

Result<ServerName, RelayError> parse_server_name(std::string_view address, const std::optional<std::string>& explicit_name) {
    const std::string candidate = explicit_name ? *explicit_name : host_part(address);
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(candidate, ec);
    if (!ec && candidate.find('%') == std::string::npos) return ServerName(ip);
    if (net_client::is_dns_name(candidate)) return ServerName(DnsName{candidate});
    return err(RelayError(Socket{"invalid relay server name"}));
}

}  // namespace zanur::link::relay

#include "host/net/addresses.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace zanur::host::net {

std::string ip_text(const boost::asio::ip::address& address) {
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    return address.to_string();
}

}  // namespace zanur::host::net

namespace zanur::host::net {

namespace asio = boost::asio;

std::vector<std::string> local_addresses(const asio::ip::tcp::endpoint& bound) {
    const std::string port = std::to_string(bound.port());
    const std::string loopback = "127.0.0.1:" + port;
    if (bound.address().is_loopback()) return {loopback};

    std::vector<std::string> out;
    // Connecting a UDP socket sends nothing; it only asks the system which route (and so
    // which local address) outgoing traffic would take.
    asio::io_context ctx;
    asio::ip::udp::socket probe(ctx);
    boost::system::error_code ec;
    probe.open(asio::ip::udp::v4(), ec);
    if (!ec) probe.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (!ec) probe.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("192.0.2.1"), 9), ec);
    if (!ec) {
        const auto local = probe.local_endpoint(ec);
        if (!ec && !local.address().is_unspecified()) out.push_back(local.address().to_string() + ":" + port);
    }
    out.push_back(loopback);
    return out;
}

}  // namespace zanur::host::net

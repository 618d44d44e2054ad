#include "rendezvous/config.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "net-client/url.hpp"

namespace zanur::rendezvous {

std::string default_presence_url() { return "wss://" + std::string(default_presence_host) + "/v1/presence"; }
std::string default_api_base() { return "https://" + std::string(default_api_host) + "/v0"; }

RendezvousConfig default_config(std::string version) {
    RendezvousConfig config;
    config.presence_url = default_presence_url();
    config.api_base = default_api_base();
    config.platform = "windows";
    config.label = "Zanur Support";
    config.agent_version = std::move(version);
    const TlsConfig tls = net_client::tls_client_config();
    config.presence_tls = tls;
    config.relay_tls = tls;
    config.api_tls = tls;
    config.enroller = api_enroller(config.api_base, tls);
    config.local_addrs =
        std::make_shared<const std::function<std::vector<boost::asio::ip::address_v4>()>>(&local_addr_probe);
    return config;
}

std::shared_ptr<DeviceEnroller> api_enroller(std::string api_base, TlsConfig tls) {
    return std::make_shared<ApiEnroller>(ApiClient{std::move(api_base), milliseconds(15'000), std::move(tls)});
}

std::string observer_addr(const RendezvousConfig& config) {
    if (config.observer) return *config.observer;
    std::string url = config.presence_url;
    if (const auto at = url.find("ws"); at != std::string::npos) url.replace(at, 2, "http");
    const auto parsed = net_client::parse_url(url);
    const std::string host = parsed ? parsed->host : std::string();
    if (host.find(':') != std::string::npos) return "[" + host + "]:3479";
    return host + ":3479";
}

std::vector<boost::asio::ip::address_v4> local_addr_probe() {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(ip::udp::v4(), ec);
    if (ec) return {};
    socket.bind({ip::address_v4::any(), 0}, ec);
    if (ec) return {};
    // Connecting a UDP socket sends nothing; it only picks the route and thus the source address.
    socket.connect({ip::make_address_v4("192.0.2.1"), 9}, ec);
    if (ec) return {};
    const auto local = socket.local_endpoint(ec);
    if (ec || !local.address().is_v4()) return {};
    const auto address = local.address().to_v4();
    if (address.is_unspecified() || address.to_bytes()[0] == 127) return {};
    return {address};
}

}  // namespace zanur::rendezvous

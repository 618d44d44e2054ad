#include "link/quic_endpoint.hpp"

#include "link/asio_udp_socket.hpp"
#include "link/endpoint_driver.hpp"

namespace zanur::link {

// Stops the driver when the last handle goes.
struct QuicEndpoint::Anchor {
    explicit Anchor(std::shared_ptr<EndpointDriver> d) : driver(std::move(d)) {}
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;
    std::shared_ptr<EndpointDriver> driver;
    ~Anchor() {
        if (driver) driver->shutdown();
    }
};

Result<QuicEndpoint, std::string> QuicEndpoint::make(const boost::asio::any_io_executor& executor,
                                                     std::shared_ptr<QuicUdpSocket> socket, bool server,
                                                     const QuicOptions& options,
                                                     std::shared_ptr<const TransportConfig> transport) {
    std::shared_ptr<const TlsConfig> server_tls;
    if (server) {
        auto tls = TlsConfig::server(options);
        if (!tls) return err(tls.error());
        server_tls = *tls;
    }
    auto client_tls = TlsConfig::client(options);
    if (!client_tls) return err(client_tls.error());
    auto driver = std::make_shared<EndpointDriver>(std::move(socket), std::move(server_tls), *client_tls,
                                                   transport ? transport : transport_config(options));
    auto reactor = LinkReactor::of(executor);
    if (!reactor) return err(reactor.error());
    if (auto started = driver->start(std::move(reactor).value()); !started) return err(started.error());
    return QuicEndpoint(std::make_shared<Anchor>(std::move(driver)));
}

Result<QuicEndpoint, std::string> QuicEndpoint::bind_server(const boost::asio::any_io_executor& executor,
                                                            const UdpEndpoint& address, const QuicOptions& options,
                                                            std::shared_ptr<const TransportConfig> transport) {
    auto tls = TlsConfig::server(options);
    if (!tls) return err(tls.error());
    auto socket = AsioUdpSocket::bind(executor, address);
    if (!socket) return err(socket.error());
    auto client_tls = TlsConfig::client(options);
    if (!client_tls) return err(client_tls.error());
    auto driver = std::make_shared<EndpointDriver>(*socket, *tls, *client_tls,
                                                   transport ? transport : transport_config(options));
    auto reactor = LinkReactor::of(executor);
    if (!reactor) return err(reactor.error());
    if (auto started = driver->start(std::move(reactor).value()); !started) return err(started.error());
    return QuicEndpoint(std::make_shared<Anchor>(std::move(driver)));
}

Result<UdpEndpoint, std::string> QuicEndpoint::local_address() const { return anchor_->driver->local_address(); }

boost::asio::awaitable<std::optional<std::shared_ptr<QuicConnection>>> QuicEndpoint::accept() const {
    return anchor_->driver->accept();
}

boost::asio::awaitable<Result<std::shared_ptr<QuicConnection>, LinkError>> QuicEndpoint::connect(
    const UdpEndpoint& remote, const std::string& server_name) const {
    return anchor_->driver->connect(remote, server_name);
}

void QuicEndpoint::close(std::uint16_t code, std::span<const std::uint8_t> reason) const {
    anchor_->driver->close_all(code, Bytes(reason.begin(), reason.end()));
}

void QuicEndpoint::close_stopped(std::uint16_t code) const { anchor_->driver->close_all_stopped(code); }

std::vector<std::uint8_t> QuicEndpoint::certificate_der() const { return anchor_->driver->certificate_der(); }

void QuicEndpoint::set_packet_observer(PacketObserver observer) const {
    anchor_->driver->set_packet_observer(std::move(observer));
}

}  // namespace zanur::link

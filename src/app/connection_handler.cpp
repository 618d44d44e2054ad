#include "app/connection_handler.hpp"

#include "app/tls_tunnel_transport.hpp"
#include "common/overloaded.hpp"
#include "host/net/link_transport.hpp"
#include "host/net/tcp_transport.hpp"
#include "vexo/channel/identity.hpp"

namespace zanur::app {

std::string device_key_text(const ConnectionReport& report) { return "device:" + report.device_id; }

std::optional<host::net::IncomingConnection> wrap_connection(ConnectionReport report,
                                                             const boost::asio::any_io_executor& executor) {
    if (!report.stream && report.link && executor) report.stream = host::net::make_link_transport(executor, report.link);
    if (!report.stream) return std::nullopt;
    host::net::IncomingConnection c;
    c.device_label = device_key_text(report);
    c.label = std::move(report.peer_address);
    c.transport = std::move(report.stream);
    c.link = std::move(report.link);
    c.relayed = static_cast<std::uint8_t>(report.attempt) > 2 ? 1 : 0;
    c.lan = report.lan ? 1 : 0;
    c.host_binding_signer = std::move(report.host_binding_signer);
    c.temporary_code = std::move(report.temporary_code);
    c.relay_allowance = report.relay_allowance;
    return c;
}

ConnectionReport from_rendezvous(rendezvous::connect::ConnectionReport r) {
    ConnectionReport out;
    out.device_id = std::move(r.from_id);
    std::visit(Overloaded{[&](std::shared_ptr<link::LinkConnection>& link) { out.link = std::move(link); },
                          [&](boost::asio::ip::tcp::socket& socket) {
                              out.stream = host::net::make_tcp_transport(std::move(socket));
                          },
                          [&](rendezvous::connect::TlsTunnelPtr& tunnel) {
                              out.stream = make_tls_tunnel_transport(std::move(tunnel));
                          }},
               r.transport);
    out.attempt = static_cast<ConnectionReport::Attempt>(r.kind);
    out.lan = r.lan;
    out.peer_address = std::move(r.peer_addr);
    if (r.host_binding) {
        const vexo::channel::SecretKey seed{std::span<const std::uint8_t, 32>(r.host_binding->seed)};
        out.host_binding_signer = std::make_shared<const vexo::channel::DeviceSigner>(
            vexo::channel::new_device_signer(r.host_binding->id, seed));
    }
    out.temporary_code = std::move(r.consumed_code);
    out.relay_allowance = r.relay_byte_allowance;
    return out;
}

void ConnectionHandler::on_connection(ConnectionReport report) const {
    if (auto c = wrap_connection(std::move(report), executor_)) (void)host::net::offer_connection(inbox_, std::move(*c));
}

rendezvous::connect::ConnectionHandler rendezvous_handler(std::shared_ptr<ConnectionHandler> self) {
    return std::make_shared<const std::function<void(rendezvous::connect::ConnectionReport)>>(
        [self = std::move(self)](rendezvous::connect::ConnectionReport report) {
            self->on_connection(from_rendezvous(std::move(report)));
        });
}

}  // namespace zanur::app

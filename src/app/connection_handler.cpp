#include "app/connection_handler.hpp"

namespace zanur::app {

std::string device_key_text(const ConnectionReport& report) { return "device:" + report.device_id; }

std::optional<host::net::IncomingConnection> wrap_connection(ConnectionReport report) {
    if (!report.stream && !report.link) return std::nullopt;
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

void ConnectionHandler::on_connection(ConnectionReport report) const {
    if (auto c = wrap_connection(std::move(report))) (void)host::net::offer_connection(inbox_, std::move(*c));
}

}  // namespace zanur::app

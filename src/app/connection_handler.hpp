// The handler a rendezvous service calls for every connection it established: it wraps the
// connection for the engine and offers it to the engine's inbox without waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "host/net/incoming_connection.hpp"
#include "rendezvous/connect/request_context.hpp"

namespace zanur::app {

// An established connection as the connection set-up reports it.
struct ConnectionReport {
    enum class Attempt : std::uint8_t { LanUdp = 0, LanTcp = 1, HolePunch = 2, RelayUdp = 3, RelayTcp = 4 };
    std::string device_id;
    std::unique_ptr<host::net::ByteTransport> stream;    // the TCP paths
    std::shared_ptr<zanur::link::LinkConnection> link;       // the QUIC paths
    Attempt attempt = Attempt::LanTcp;
    bool lan = false;
    std::string peer_address;
    std::shared_ptr<const vexo::channel::DeviceSigner> host_binding_signer;
    std::optional<std::string> temporary_code;
    std::optional<std::uint64_t> relay_allowance;
};

// "device:" and the controller's device id.
std::string device_key_text(const ConnectionReport& report);

// Wraps a report for the engine's inbox; none when it carries no transport. A QUIC link
// without a byte stream gets the stream of its channel 0, whose tasks run on `executor`.
std::optional<host::net::IncomingConnection> wrap_connection(ConnectionReport report,
                                                             const boost::asio::any_io_executor& executor = {});

// The report of the connection set-up in the form above: each kind of transport becomes the
// engine's byte stream, and a requested host binding its device signer.
ConnectionReport from_rendezvous(rendezvous::connect::ConnectionReport report);

class ConnectionHandler {
public:
    ConnectionHandler(host::net::WeakInboxSender inbox, boost::asio::any_io_executor executor)
        : inbox_(std::move(inbox)), executor_(std::move(executor)) {}
    // Called on a runtime thread; never waits. A connection the engine cannot take (inbox
    // full or closed) is closed.
    void on_connection(ConnectionReport report) const;

private:
    host::net::WeakInboxSender inbox_;
    boost::asio::any_io_executor executor_;
};

// The handler the rendezvous service is given: every report goes to `handler`.
rendezvous::connect::ConnectionHandler rendezvous_handler(std::shared_ptr<ConnectionHandler> handler);

}  // namespace zanur::app

// IncomingConnection: one connection handed to the engine's inbox, from the direct listeners
// or the rendezvous side. Dropping it closes its transport.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/mpsc.hpp"
#include "host/core/peer_records.hpp"
#include "host/net/admission.hpp"
#include "host/net/byte_transport.hpp"

namespace zanur::vexo::channel {
struct DeviceSigner;
}
namespace zanur::link {
class LinkConnection;  // a QUIC connection with its two channels
}
namespace zanur::rendezvous {
struct AttemptCompanion;  // what a rendezvous attempt keeps alive beside its connection
}

namespace zanur::host::net {

struct IncomingConnection {
    std::shared_ptr<const vexo::channel::DeviceSigner> host_binding_signer;  // asked-for host binding
    std::shared_ptr<rendezvous::AttemptCompanion> companion;
    std::shared_ptr<zanur::link::LinkConnection> link;  // present for QUIC connections
    std::uint8_t relayed = 0;
    std::uint8_t lan = 0;
    std::string label;                        // the peer's IP address for a direct connection
    std::optional<std::string> device_label;  // "device:" and the device id on the rendezvous path
    std::optional<std::string> temporary_code;
    std::unique_ptr<ByteTransport> transport;
    core::DeviceKey device_key;                     // none: the connection came without one
    std::optional<std::uint64_t> relay_allowance;  // bit/s, on relayed paths
    // The web server's place of the WebSocket that carries the connection, kept until the engine
    // takes the connection: from then on the engine's places and their line govern it.
    std::optional<AdmissionTicket> carrier_place;
};

inline constexpr std::size_t inbox_capacity = 64;

using InboxSender = mpsc<IncomingConnection>::Sender;
using WeakInboxSender = mpsc<IncomingConnection>::WeakSender;
using InboxReceiver = mpsc<IncomingConnection>::Receiver;

// Hands a connection to the engine without waiting (the rendezvous side's way): false, and
// the connection closed, when the engine has stopped or 64 connections already wait.
bool offer_connection(const WeakInboxSender& inbox, IncomingConnection connection);

}  // namespace zanur::host::net

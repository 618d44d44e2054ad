// What a peer session task is started with, and the transport label its log lines show.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/steady_time.hpp"
#include "host/core/peer_records.hpp"
#include "host/net/admission.hpp"
#include "host/net/byte_transport.hpp"
#include "host/session/active_end.hpp"

namespace zanur::vexo::channel {
struct DeviceSigner;
}
namespace zanur::link {
class LinkConnection;
}
namespace zanur::host::context {
struct HostContext;
}
namespace zanur::webrtc {
class DriverHandle;
}

namespace zanur::host::session {

// How the connection reached the host; handed to the active phase unchanged.
struct TransportRecord {
    std::optional<std::uint64_t> relay_allowance;  // bit/s, on relayed paths
    std::shared_ptr<zanur::link::LinkConnection> link;    // present for QUIC connections
    std::uint8_t relayed = 0;
    std::uint8_t lan = 0;
    // The QUIC connection's close reason once it has one; none for TCP.
    std::optional<std::string> quic_close_reason;
};

// "relais UDP", "QUIC direct", "QUIC direct LAN", "relais TCP", "TCP direct" or "TCP LAN".
std::string_view transport_label(const TransportRecord& record);

// What the session runs once its controller is in; none: the session's own active phase.
using ActivePhase = std::function<boost::asio::awaitable<ActiveEnd>(ActiveContext&)>;

// Starts one WebRTC attempt's driver for the controller's offer.
using WebRtcStart = std::function<webrtc::DriverHandle(std::string offer)>;

// The parts of a session its launcher may replace (tests put scripted ones).
struct SessionSeams {
    ActivePhase active_phase;
    // How the session starts a WebRTC driver; empty: the real driver on the sessions' executor
    // with the configuration's WebRTC settings.
    WebRtcStart start_webrtc;
};

struct SessionArgs {
    std::shared_ptr<const vexo::channel::DeviceSigner> host_binding_signer;
    std::string peer_label;
    std::string peer_key;  // the admission key: "device:" and the id, else the peer label
    net::AdmissionGuard admission;
    std::optional<std::string> temporary_code;
    std::shared_ptr<net::ByteTransport> transport;
    core::SessionReceiver commands;
    std::shared_ptr<context::HostContext> shared;
    SessionSeams seams;
    std::shared_ptr<std::atomic<std::uint64_t>> last_activity;  // ms on the engine clock
    core::ConnectionId connection = 0;
    core::DeviceKey device_key;
    TransportRecord record;
    // The clock of the session's waits and timers; tests give a manual one.
    std::shared_ptr<const SteadyTime> time = system_steady_time();
};

}  // namespace zanur::host::session

// What the presence client and the host's presence session say to each other: events from the
// service (with the screening of connection requests) and the host's commands.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "presence/codec.hpp"
#include "presence/messages.hpp"

namespace zanur::rendezvous_client {

using presence::Addr;
using SteadyInstant = std::chrono::steady_clock::time_point;

namespace event {
// A connection's handshake completed.
struct Connected {
    std::string observed_ip;
    std::int64_t clock_offset = 0;  // service time minus local wall-clock time, seconds
};
// An established connection ended; the client connects again on its own.
struct Disconnected {};
// A connect_request that passed the screening. Its signature only proves that the message was
// not changed: it verifies with the key the message itself carries, so `from_id` and `from_pk`
// are what the sender claims, not an authenticated identity.
struct IncomingRequest {
    std::string from_id;
    std::vector<Addr> addrs;
    std::string target;
    std::optional<canonical_json::Value> srv;
    presence::Bytes8 req_id{};
    presence::Bytes32 from_pk{};
    std::optional<bool> host_bind;  // absent when the request had none
    bool resume = false;
};
struct PeerAddresses { presence::Addresses message; };
struct RelayGranted { presence::RelayGrant message; };
struct ServiceError { presence::ErrorCode code = presence::ErrorCode::Internal; };
struct WakeOrder { presence::WolWake message; };
struct TempCodeIssued { presence::TempCode message; };
}  // namespace event

using PresenceEvent = std::variant<event::Connected, event::Disconnected, event::IncomingRequest, event::PeerAddresses,
                                   event::RelayGranted, event::ServiceError, event::WakeOrder, event::TempCodeIssued>;

namespace command {
struct SendAcceptPath { std::vector<Addr> addrs; presence::Bytes8 req_id{}; presence::Bytes16 session_id{}; };
struct SendBusy { presence::BusyReason reason = presence::BusyReason::Busy; presence::Bytes8 req_id{}; };
struct SetState { presence::PresenceState state = presence::PresenceState::Available; };
struct SetAddrs { std::vector<Addr> addrs; };
struct RequestRelay { std::optional<std::string> region; presence::Bytes16 session_id{}; };
struct SendAddresses { std::vector<Addr> addrs; presence::Bytes16 session_id{}; };
struct SetWolInventory { std::vector<presence::WolIface> ifaces; };
struct SetTempCode { bool on = false; };
struct Shutdown {};
}  // namespace command

using PresenceCommand = std::variant<command::SendAcceptPath, command::SendBusy, command::SetState, command::SetAddrs,
                                     command::RequestRelay, command::SendAddresses, command::SetWolInventory,
                                     command::SetTempCode, command::Shutdown>;

// The service's clock as one connection sees it: its welcome's time plus the whole seconds
// elapsed since that welcome, saturating.
struct ServiceClockReading {
    std::uint64_t server_time = 0;
    SteadyInstant welcome_at{};
    std::uint64_t now(SteadyInstant at) const;
};

// Accepted requests by (from_pk, nonce), each until its expiry; entries leave only by expiry.
using ReplayCache = std::map<std::array<std::uint8_t, 48>, SteadyInstant>;

inline constexpr std::chrono::seconds request_freshness{60};
inline constexpr std::chrono::seconds replay_memory{120};

struct ScreeningState {
    ServiceClockReading clock;
    std::uint64_t service_start = 0;  // service time at which the client task started
    ReplayCache* replay = nullptr;    // kept by the client task across its connections
};

// The event a received message gives, if any; a connect_request is passed on only when its
// signature verifies with its own key, its time stamp is fresh and not before the client
// started, and its (from_pk, nonce) was not seen in the last 120 seconds.
std::optional<PresenceEvent> to_event(ScreeningState& state, SteadyInstant now, const presence::ParsedMessage& parsed);

}  // namespace zanur::rendezvous_client

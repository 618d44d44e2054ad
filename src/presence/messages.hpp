// The presence messages: one record per kind and the union `Message` in catalogue order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "presence/enums.hpp"
#include "presence/ip_text.hpp"
#include "presence/json_value.hpp"

namespace zanur::presence {

using Bytes8 = std::array<std::uint8_t, 8>;
using Bytes16 = std::array<std::uint8_t, 16>;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// One candidate address.
struct Addr {
    std::uint16_t port = 0;
    IpAddr ip;
    AddrKind kind = AddrKind::Host;
    friend bool operator==(const Addr&, const Addr&) = default;
};

struct Welcome {
    std::uint8_t v = 1;
    Bytes16 server_nonce{};
    std::uint64_t server_time = 0;
    std::string observed_ip;
    std::vector<std::uint8_t> versions;
    std::uint32_t max_frame = 0;
    std::uint32_t ping_interval = 0;
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

struct Hello {
    std::uint8_t v = 1;
    std::string id;  // device id
    Bytes32 pk{};
    std::string ver;
    std::vector<std::string> caps;
    std::vector<Addr> addrs;
    Bytes16 server_nonce{};
    std::uint64_t ts = 0;
    Bytes64 sig{};
    friend bool operator==(const Hello&, const Hello&) = default;
};

struct Presence {
    std::uint8_t v = 1;
    std::uint64_t seq = 0;
    PresenceState state = PresenceState::Available;
    std::vector<Addr> addrs;
    std::uint64_t ts = 0;
    friend bool operator==(const Presence&, const Presence&) = default;
};

struct PresenceAck {
    std::uint8_t v = 1;
    std::uint64_t seq = 0;
    std::uint32_t ttl = 0;
    friend bool operator==(const PresenceAck&, const PresenceAck&) = default;
};

struct ConnectRequest {
    std::uint8_t v = 1;
    Bytes8 req_id{};
    std::string target;   // short id
    std::string from_id;  // device id
    Bytes32 from_pk{};
    std::vector<Addr> addrs;
    Bytes16 nonce{};
    std::uint64_t ts = 0;
    std::optional<std::string> ticket;
    std::optional<std::uint8_t> host_bind;
    bool resume = false;
    Bytes64 sig{};
    std::optional<canonical_json::Value> srv;
    friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
};

struct ConnectReady {
    std::uint8_t v = 1;
    Bytes8 req_id{};
    Bytes16 session_id{};
    std::vector<Addr> addrs;
    std::optional<Bytes32> host_pk;
    std::optional<canonical_json::Value> srv;
    friend bool operator==(const ConnectReady&, const ConnectReady&) = default;
};

struct ConnectFailed {
    std::uint8_t v = 1;
    Bytes8 req_id{};
    ConnectFailedCode code = ConnectFailedCode::Unavailable;
    friend bool operator==(const ConnectFailed&, const ConnectFailed&) = default;
};

struct AcceptPath {
    std::uint8_t v = 1;
    Bytes8 req_id{};
    Bytes16 session_id{};
    std::vector<Addr> addrs;
    std::uint64_t ts = 0;
    friend bool operator==(const AcceptPath&, const AcceptPath&) = default;
};

struct Busy {
    std::uint8_t v = 1;
    Bytes8 req_id{};
    BusyReason reason = BusyReason::Busy;
    friend bool operator==(const Busy&, const Busy&) = default;
};

struct Addresses {
    std::uint8_t v = 1;
    Bytes16 session_id{};
    std::vector<Addr> addrs;
    std::uint64_t ts = 0;
    std::optional<std::uint64_t> punch_at_ms;
    friend bool operator==(const Addresses&, const Addresses&) = default;
};

struct RelayAllocate {
    std::uint8_t v = 1;
    Bytes16 session_id{};
    std::optional<std::string> region;
    std::vector<Bytes16> avoid;
    friend bool operator==(const RelayAllocate&, const RelayAllocate&) = default;
};

struct RelayQuota {
    std::uint32_t max_packets_per_s = 0;
    std::uint32_t max_bytes_per_s = 0;
    friend bool operator==(const RelayQuota&, const RelayQuota&) = default;
};

struct RelayInfo {
    std::string region;
    Bytes16 relay_id{};
    std::vector<std::string> udp;
    std::vector<std::string> tcp;
    std::vector<std::string> ws;
    std::optional<RelayQuota> quota;
    friend bool operator==(const RelayInfo&, const RelayInfo&) = default;
};

struct RelayGrant {
    std::uint8_t v = 1;
    Bytes16 session_id{};
    std::string token;
    std::vector<RelayInfo> relays;
    std::uint64_t expires_at = 0;
    friend bool operator==(const RelayGrant&, const RelayGrant&) = default;
};

struct Bye {
    std::uint8_t v = 1;
    ByeReason reason = ByeReason::Normal;
    friend bool operator==(const Bye&, const Bye&) = default;
};

struct Ping {
    std::uint8_t v = 1;
    std::uint64_t seq = 0;
    std::uint64_t ts = 0;
    friend bool operator==(const Ping&, const Ping&) = default;
};

struct Pong {
    std::uint8_t v = 1;
    std::uint64_t seq = 0;
    friend bool operator==(const Pong&, const Pong&) = default;
};

struct ErrorMsg {
    std::uint8_t v = 1;
    ErrorCode code = ErrorCode::Internal;
    std::optional<canonical_json::Value> ref;
    std::optional<std::uint64_t> retry_after;
    friend bool operator==(const ErrorMsg&, const ErrorMsg&) = default;
};

struct WolIface {
    std::optional<std::string> mac;
    std::string net;
    WolKind kind = WolKind::Ethernet;
    friend bool operator==(const WolIface&, const WolIface&) = default;
};

struct WolInfo {
    std::uint8_t v = 1;
    std::vector<WolIface> ifaces;
    friend bool operator==(const WolInfo&, const WolInfo&) = default;
};

struct WolWake {
    std::uint8_t v = 1;
    std::string order_id;
    std::vector<std::string> macs;
    friend bool operator==(const WolWake&, const WolWake&) = default;
};

struct TempCodeRequest {
    std::uint8_t v = 1;
    bool keep = false;
    friend bool operator==(const TempCodeRequest&, const TempCodeRequest&) = default;
};

struct TempCode {
    std::uint8_t v = 1;
    std::string code;  // short id form
    std::uint32_t ttl = 0;
    friend bool operator==(const TempCode&, const TempCode&) = default;
};

struct TempCodeRevoke {
    std::uint8_t v = 1;
    friend bool operator==(const TempCodeRevoke&, const TempCodeRevoke&) = default;
};

// The 21 kinds in catalogue order; the index is never written to the wire.
using Message = std::variant<Welcome, Hello, Presence, PresenceAck, ConnectRequest, ConnectReady, ConnectFailed,
                             AcceptPath, Busy, Addresses, RelayAllocate, RelayGrant, Bye, Ping, Pong, ErrorMsg,
                             WolInfo, WolWake, TempCodeRequest, TempCode, TempCodeRevoke>;

// The "t" value of each kind, indexed like `Message`.
std::string_view kind_name(const Message& message);
std::span<const std::string_view> kind_names();

}  // namespace zanur::presence

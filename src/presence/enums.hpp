// The closed name sets of presence fields. Each value is its ordinal in memory and its
// lower-case name on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "presence/json_value.hpp"

namespace zanur::presence {

enum class AddrKind : std::uint8_t { Host, Srflx, Relay };
enum class PresenceState : std::uint8_t { Available, Busy, Away };
enum class BusyReason : std::uint8_t { Busy, Declined, Away };
enum class ByeReason : std::uint8_t { Normal, Replaced, Shutdown, Revoked, ProtocolError };
enum class ErrorCode : std::uint8_t {
    Malformed,
    Unsupported,
    Unauthorized,
    ClockSkew,
    RateLimited,
    UnknownSession,
    NoRelay,
    ServerBusy,
    Internal,
};
enum class ConnectFailedCode : std::uint8_t { Unavailable, RateLimited, Invalid };
enum class WolKind : std::uint8_t { Ethernet, Wifi, Other };

// The wire names of each set, indexed by ordinal.
template <class E>
std::span<const std::string_view> wire_names();

template <> std::span<const std::string_view> wire_names<AddrKind>();
template <> std::span<const std::string_view> wire_names<PresenceState>();
template <> std::span<const std::string_view> wire_names<BusyReason>();
template <> std::span<const std::string_view> wire_names<ByeReason>();
template <> std::span<const std::string_view> wire_names<ErrorCode>();
template <> std::span<const std::string_view> wire_names<ConnectFailedCode>();
template <> std::span<const std::string_view> wire_names<WolKind>();

template <class E>
std::string_view wire_name(E value) {
    return wire_names<E>()[static_cast<std::size_t>(value)];
}

// The value's name as a JSON string.
template <class E>
canonical_json::Value to_wire(E value) {
    return canonical_json::Value(wire_name(value));
}

// The value whose name equals the JSON string byte for byte; nothing for any other value
// (another case, spaces, a number, null, another type).
template <class E>
std::optional<E> from_wire(const canonical_json::Value& value) {
    const std::string* s = value.as_string();
    if (!s) return std::nullopt;
    const auto names = wire_names<E>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == *s) return static_cast<E>(i);
    return std::nullopt;
}

// The name under which a service error is shown to the user ("ServerBusy", ...).
std::string_view error_display_name(ErrorCode code);

}  // namespace zanur::presence

#include "presence/enums.hpp"

namespace zanur::presence {

namespace {
constexpr std::string_view addr_kind[] = {"host", "srflx", "relay"};
constexpr std::string_view presence_state[] = {"available", "busy", "away"};
constexpr std::string_view busy_reason[] = {"busy", "declined", "away"};
constexpr std::string_view bye_reason[] = {"normal", "replaced", "shutdown", "revoked", "protocol_error"};
constexpr std::string_view error_code[] = {"malformed",       "unsupported", "unauthorized",
                                           "clock_skew",      "rate_limited", "unknown_session",
                                           "no_relay",        "server_busy",  "internal"};
constexpr std::string_view error_display[] = {"Malformed",      "Unsupported", "Unauthorized",
                                              "ClockSkew",      "RateLimited", "UnknownSession",
                                              "NoRelay",        "ServerBusy",  "Internal"};
constexpr std::string_view connect_failed[] = {"unavailable", "rate_limited", "invalid"};
constexpr std::string_view wol_kind[] = {"ethernet", "wifi", "other"};
}  // namespace

template <> std::span<const std::string_view> wire_names<AddrKind>() { return addr_kind; }
template <> std::span<const std::string_view> wire_names<PresenceState>() { return presence_state; }
template <> std::span<const std::string_view> wire_names<BusyReason>() { return busy_reason; }
template <> std::span<const std::string_view> wire_names<ByeReason>() { return bye_reason; }
template <> std::span<const std::string_view> wire_names<ErrorCode>() { return error_code; }
template <> std::span<const std::string_view> wire_names<ConnectFailedCode>() { return connect_failed; }
template <> std::span<const std::string_view> wire_names<WolKind>() { return wol_kind; }

std::string_view error_display_name(ErrorCode code) { return error_display[static_cast<std::size_t>(code)]; }

}  // namespace zanur::presence

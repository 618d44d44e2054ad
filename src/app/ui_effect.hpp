// UiEffect: one change for a front end, one variant per kind 0..28, handed over by the
// application object's pump in the order they happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/core/host_event.hpp"
#include "logic/chat/chat_state.hpp"
#include "logic/access/permission.hpp"

namespace zanur::app {

// One resumable controller with the whole seconds left to resume it.
struct ResumableEntry {
    std::string label;
    std::uint64_t remaining_s = 0;
    std::string id;
    std::string key_text;
    bool operator==(const ResumableEntry&) const = default;
};

struct TrustedRow {
    std::string id;
    std::string name;
    std::string date;  // when it was remembered, day/month/year
    bool operator==(const TrustedRow&) const = default;
};

namespace fx {

// The ID the host shows while it has none from the rendezvous service.
inline constexpr std::string_view unknown_id = "--- --- ---";
struct Identity {                                                                          // 0
    std::string id;  // unknown_id while none is known
    std::string password;
    std::optional<std::string> direct_address = std::nullopt;  // how the local network reaches this host
    bool operator==(const Identity&) const = default;
};
struct SessionCode {                                                                       // 1
    std::optional<std::string> code;  // digits grouped by three
    std::uint64_t remaining_s = 0;
    bool operator==(const SessionCode&) const = default;
};
struct ResumableSessions { std::vector<ResumableEntry> entries; bool operator==(const ResumableSessions&) const = default; };  // 2
struct ServiceStatus { std::uint8_t status = 1; bool operator==(const ServiceStatus&) const = default; };  // 3: 0 ready, 1 connecting, 2 unreachable, 3 busy
struct PresenceStatus { std::uint8_t status = 1; bool operator==(const PresenceStatus&) const = default; };  // 4: 0 online, 1 connecting, 2 offline
struct IncomingRequest {                                                                   // 5
    std::string declared_name;
    std::string declared_id;
    std::vector<std::string> verification_words;
    std::optional<std::string> display_name;
    std::optional<std::string> address;
    std::chrono::milliseconds safety_delay{0};
    bool approval_required = false;
    bool operator==(const IncomingRequest&) const = default;
};
struct RequestClosed { bool operator==(const RequestClosed&) const = default; };          // 6
struct SessionStarted {                                                                    // 7
    std::string label;
    access::PermissionSet permissions;
    std::string id;
    std::string name;
    bool operator==(const SessionStarted&) const = default;
};
struct JoinRequest { host::core::RequestView request; bool operator==(const JoinRequest&) const = default; };  // 8
struct JoinRequestClosed { bool operator==(const JoinRequestClosed&) const = default; };  // 9
struct Roster {                                                                            // 10
    std::vector<host::core::RosterEntry> participants;
    std::optional<std::string> controller;
    bool operator==(const Roster&) const = default;
};
struct ControlRequested { std::string id; std::string name; bool operator==(const ControlRequested&) const = default; };  // 11
struct SasList { std::vector<host::core::SasEntry> entries; bool operator==(const SasList&) const = default; };  // 12
struct PermissionsChanged { access::PermissionSet permissions; bool operator==(const PermissionsChanged&) const = default; };  // 13
struct LocalControlChanged { bool local = false; bool operator==(const LocalControlChanged&) const = default; };  // 14
struct PausedChanged { bool paused = false; bool operator==(const PausedChanged&) const = default; };  // 15
struct ChatMessage {                                                                       // 16
    chat::ChatMessage message;
    std::optional<std::string> sender_name;
    bool from_host = false;
    bool operator==(const ChatMessage&) const = default;
};
struct RemoteTyping { bool typing = false; bool operator==(const RemoteTyping&) const = default; };  // 17
struct RecordingRequested { std::string name; bool operator==(const RecordingRequested&) const = default; };  // 18
struct RecordingRequestClosed { bool operator==(const RecordingRequestClosed&) const = default; };  // 19
struct RecordingState { bool active = false; bool operator==(const RecordingState&) const = default; };  // 20
struct PrivacyChanged {                                                                    // 21
    std::optional<std::string> reason;
    std::uint8_t active = 0;
    std::uint8_t block_input = 0;
    bool operator==(const PrivacyChanged&) const = default;
};
struct SessionEnded {                                                                      // 22
    std::string label;  // the ended session's controller
    access::PermissionSet permissions;
    std::uint64_t duration_s = 0;
    std::vector<host::core::RecapEntry> recap;
    host::core::SessionEndReason reason = host::core::SessionEndReason::ClosedByController;
    bool operator==(const SessionEnded&) const = default;
};
struct ScreenAvailability {                                                               // 23
    std::uint8_t screen_capture = 1, input_control = 1;
    bool operator==(const ScreenAvailability&) const = default;
};
struct ScreenPermission { std::uint8_t state = 0; bool operator==(const ScreenPermission&) const = default; };  // 24
struct TrustedRows { std::vector<TrustedRow> rows; bool operator==(const TrustedRows&) const = default; };  // 25
struct PasswordLifetime { std::uint8_t lifetime = 1; bool operator==(const PasswordLifetime&) const = default; };  // 26
struct AccessDefaults { access::PermissionSet permissions; bool approval = false; bool operator==(const AccessDefaults&) const = default; };  // 27
struct AllowExec { bool allowed = false; bool operator==(const AllowExec&) const = default; };  // 28
// A session code was asked for and the service gave none: it could not be reached, or (`busy`)
// it is online and gave none in time, and is asked again until it does.
struct SessionCodeUnavailable {                                                            // 29
    bool busy = false;
    bool operator==(const SessionCodeUnavailable&) const = default;
};

}  // namespace fx

// The variant index is the effect's kind.
using UiEffect = std::variant<
    fx::Identity, fx::SessionCode, fx::ResumableSessions, fx::ServiceStatus, fx::PresenceStatus,
    fx::IncomingRequest, fx::RequestClosed, fx::SessionStarted, fx::JoinRequest, fx::JoinRequestClosed, fx::Roster,
    fx::ControlRequested, fx::SasList, fx::PermissionsChanged, fx::LocalControlChanged, fx::PausedChanged,
    fx::ChatMessage, fx::RemoteTyping, fx::RecordingRequested, fx::RecordingRequestClosed, fx::RecordingState,
    fx::PrivacyChanged, fx::SessionEnded, fx::ScreenAvailability, fx::ScreenPermission, fx::TrustedRows,
    fx::PasswordLifetime, fx::AccessDefaults, fx::AllowExec, fx::SessionCodeUnavailable>;

inline std::uint8_t kind(const UiEffect& e) { return static_cast<std::uint8_t>(e.index()); }

}  // namespace zanur::app

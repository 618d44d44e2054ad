// HostEvent: everything the user interface learns from the engine and the peer sessions,
// one variant per number 0..30, the records they carry, and the emit operation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/mpsc.hpp"
#include "common/variant_index.hpp"
#include "host/core/end_reasons.hpp"
#include "host/core/wiped_text.hpp"
#include "logic/chat/chat_state.hpp"
#include "logic/access/listener_state.hpp"
#include "logic/access/permission.hpp"

namespace zanur::host::core {

using Millis = std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

// An access or join request as the window shows it.
struct RequestView {
    std::string label;
    std::string name;
    std::string key;      // the caller key, 16 lower-case hexadecimal digits
    Millis delay{0};      // security delay before the request can be accepted; zero for joins
    bool temporary_code = false;  // a temporary code came with the connection
    std::vector<std::string> words{};  // verification words of a request through the rendezvous service
    bool operator==(const RequestView&) const = default;
};

// One participant of the session's end recap, with the rating ticket it sent.
struct RecapEntry {
    std::string participant_id;
    std::string name;
    std::string ticket;
    bool operator==(const RecapEntry&) const = default;
};

struct RosterEntry {
    std::string id;
    std::string name;
    bool is_controller = false;
    bool operator==(const RosterEntry&) const = default;
};

// The short authentication string of one live connection.
struct SasEntry {
    std::uint64_t connection = 0;
    std::string participant_id;
    std::string name;
    std::array<std::string, 6> words;
    std::string code;  // three groups of four digits separated by spaces
    bool operator==(const SasEntry&) const = default;
};

// One completed file operation of a session's file worker.
struct FileEvent {
    std::string path;                     // "/" and the segments joined with "/"
    std::optional<std::string> new_path;  // only for a rename
    std::string operation;                // "write", "mkdir", "rename" or "delete"
    std::uint8_t flag = 0;                // for "write": whether the upload looked dangerous
    bool operator==(const FileEvent&) const = default;
};

// What the unattended ticket check returned with its acceptance; passed on unread.
struct UnattendedRecord {
    std::vector<std::string> texts;
    std::string_view first_text() const { return texts.empty() ? std::string_view{} : std::string_view(texts.front()); }
    bool operator==(const UnattendedRecord&) const = default;
};

// One resumable controller, as the window lists it.
struct ResumeSummary {
    std::optional<Instant> deadline;
    std::string id;        // the 32-byte key in URL-safe Base64 without padding
    std::string key_text;
    std::optional<std::string> name;
    std::optional<Instant> expires_at;
    bool operator==(const ResumeSummary&) const = default;
};

namespace event {

struct StartupIdentity { std::string session_code; std::string fingerprint; };       // 0
struct PasswordChanged { WipedText password; };                                      // 1
// 2: the direct listener's addresses and state.
struct DirectAccess {
    std::vector<std::string> addresses;
    std::uint8_t web_served = 0;
    access::ListenerState listener_state = access::ListenerState::Absent;
};
struct AccessRequest { RequestView request; };                                       // 3
struct AcceptTooEarly { Millis remaining{0}; };                                      // 4
struct SessionStarted { std::string label; std::string name; access::PermissionSet permissions; };  // 5
struct SessionEnded {                                                                // 6
    std::vector<RecapEntry> recap;
    std::optional<Millis> length;
    bool show_recap = false;
    SessionEndReason reason = SessionEndReason::ClosedByController;
};
struct JoinRequest { RequestView request; };                                         // 7
struct JoinRequestClosed {};                                                         // 8
struct RosterChanged { std::vector<RosterEntry> participants; std::optional<std::string> controller; };  // 9
struct ControlRequested { std::string id; std::string name; };                       // 10
struct ChatSender { std::string id; std::string name; };                             // 11
struct SasList { std::vector<SasEntry> entries; };                                   // 12
struct PermissionsChanged { access::PermissionSet permissions; };                            // 13
struct LocalFlagsChanged { bool screen_capture = false; bool input_control = false; };  // 14: the platform's permissions
struct ChatMessage { chat::ChatMessage message; };                                   // 15
struct RemoteTyping { bool typing = false; };                                        // 16
struct RecordingRequested { std::string name; };                                     // 17
struct RecordingRequestClosed {};                                                    // 18
struct RecordingActive { bool active = false; };                                     // 19
struct PrivacyChanged { std::optional<std::string> reason; std::uint8_t active = 0; std::uint8_t block_input = 0; };  // 20
struct ClipboardApplied { std::uint64_t characters = 0; bool applied = false; };     // 21
struct FileTransfer { FileEvent event; };                                            // 22
struct ConnectionRefused { std::string label; std::string name; RefusalReason reason = RefusalReason::None; };  // 23
struct ConsentRequested {                                                            // 24
    std::string name;
    std::string unattended_text;
    std::optional<std::string> device_id;
    Millis timeout{0};
};
struct ConsentRequestClosed {};                                                      // 25
struct AccessOutcome {                                                               // 26
    std::string label;
    std::string device_id;
    std::optional<std::string> detail;
    std::string outcome;
    std::uint8_t accepted = 0;
};
struct UnattendedSession { std::string name; UnattendedRecord record; bool asked_user = false; };  // 27
struct ResumableSessions { std::vector<ResumeSummary> entries; };                    // 28
// What a notice is about.
enum class NoticeKind : std::uint8_t { Capture = 1, Input = 2, Password = 3, Display = 4, Video = 5 };
struct Notice { NoticeKind kind = NoticeKind::Capture; std::string text; };          // 29
struct EngineStopped {};                                                             // 30

}  // namespace event

// The variant index is the event's number.
using HostEvent = std::variant<
    event::StartupIdentity, event::PasswordChanged, event::DirectAccess, event::AccessRequest,
    event::AcceptTooEarly, event::SessionStarted, event::SessionEnded, event::JoinRequest, event::JoinRequestClosed,
    event::RosterChanged, event::ControlRequested, event::ChatSender, event::SasList, event::PermissionsChanged,
    event::LocalFlagsChanged, event::ChatMessage, event::RemoteTyping, event::RecordingRequested,
    event::RecordingRequestClosed, event::RecordingActive, event::PrivacyChanged, event::ClipboardApplied,
    event::FileTransfer, event::ConnectionRefused, event::ConsentRequested, event::ConsentRequestClosed,
    event::AccessOutcome, event::UnattendedSession, event::ResumableSessions, event::Notice, event::EngineStopped>;

inline std::uint8_t number(const HostEvent& e) { return static_cast<std::uint8_t>(e.index()); }
// The number of event E, for code that lists events by name.
template <class E>
constexpr std::uint8_t number_of() { return static_cast<std::uint8_t>(variant_index_v<E, HostEvent>); }

using EventSender = mpsc<HostEvent>::Sender;
using EventReceiver = mpsc<HostEvent>::Receiver;

// Queues the event without waiting; once the shell has released its receiver the event is
// dropped on the spot (a password in it is wiped) and nothing is reported.
void emit_event(EventSender& sender, HostEvent event);

}  // namespace zanur::host::core

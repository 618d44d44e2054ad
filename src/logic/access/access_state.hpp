// The host's single authority over who may use the machine and with which rights: access
// phase, pending request, session password and code, lock-outs, resume entry, session flags,
// chat and audit log. One event in, the list of effects for the engine out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "logic/audit_log/audit_log.hpp"
#include "logic/chat/chat_state.hpp"
#include "logic/access/listener_state.hpp"
#include "common/keyed_hash.hpp"
#include "logic/password/password.hpp"
#include "logic/access/permission.hpp"

namespace zanur::access {

using Millis = std::chrono::milliseconds;

struct AccessConfig {
    Millis accept_delay{5'000};
    Millis resume_window{180'000};
    std::optional<Millis> password_lifetime = Millis{1'800'000};
    std::uint64_t audit_capacity = 1000;
    PermissionSet default_permission = PermissionSet::all();
    bool require_approval = false;
};

AccessConfig default_limits();

// Built by the engine and handed back unchanged; only caller_id and key are read here.
struct AccessRequest {
    std::string caller_id;
    std::string label;
    std::vector<std::uint8_t> key;
    std::optional<std::string> display_name;
    std::optional<std::string> device_name;
    bool operator==(const AccessRequest&) const = default;
};

// Lowercase hexadecimal, two digits per byte.
std::string key_text(const std::vector<std::uint8_t>& key);

enum class AccessPhase : std::uint8_t { Idle = 0, Pending = 1, Active = 2, Ended = 3 };

// The host's direct-connect addresses, kept here for the address display.
struct AddressRecord {
    std::vector<std::string> texts;
    std::uint8_t web_served = 0;
    ListenerState listener_state = ListenerState::Absent;
    bool operator==(const AddressRecord&) const = default;
};

struct IncomingRequest { AccessRequest request; };
struct IncomingRequestAskAlways { AccessRequest request; };
struct AuthorizedRequest { AccessRequest request; PermissionSet permissions; };
struct SessionClosed {};
struct ConnectionLost {};
struct FailedAttempt { std::vector<std::uint8_t> key; };
struct SetAddresses { AddressRecord addresses; };
struct Accept { PermissionSet permissions; };
struct Refuse {};
struct SetPermission { bool grant = false; Permission permission = Permission::Files; };
struct TogglePause {};
struct SetControlTakenBack { bool taken_back = false; };
struct Stop {};
struct Dismiss {};
struct RegeneratePassword {};
struct SetPasswordLifetime { std::optional<Millis> lifetime; };
struct SetPolicy { PermissionSet default_permission; bool require_approval = false; };
struct Tick {};
using AccessEvent =
    std::variant<IncomingRequest, IncomingRequestAskAlways, AuthorizedRequest, SessionClosed, ConnectionLost,
                 FailedAttempt, SetAddresses, Accept, Refuse, SetPermission, TogglePause, SetControlTakenBack, Stop,
                 Dismiss, RegeneratePassword, SetPasswordLifetime, SetPolicy, Tick>;

// Effects, in tag order.
struct PasswordChanged { std::string password; bool operator==(const PasswordChanged&) const = default; };
struct SessionCodeChanged { std::string code; bool operator==(const SessionCodeChanged&) const = default; };
struct Accepted { AccessRequest request; PermissionSet permissions; bool operator==(const Accepted&) const = default; };
struct Refused { AccessRequest request; bool operator==(const Refused&) const = default; };
struct PermissionsChanged { PermissionSet permissions; bool operator==(const PermissionsChanged&) const = default; };
struct InputSuspended { bool suspended = false; bool operator==(const InputSuspended&) const = default; };
struct Paused { bool paused = false; bool operator==(const Paused&) const = default; };
struct StopRequested { bool operator==(const StopRequested&) const = default; };
struct SessionEnded { bool operator==(const SessionEnded&) const = default; };
struct PasswordFailed { password::PasswordError error; bool operator==(const PasswordFailed&) const = default; };
using AccessEffect = std::variant<PasswordChanged, SessionCodeChanged, Accepted, Refused, PermissionsChanged,
                                  InputSuspended, Paused, StopRequested, SessionEnded, PasswordFailed>;
using Effects = std::vector<AccessEffect>;

struct ResumeEntry {
    std::string key;
    PermissionSet permissions;
    std::int64_t deadline = 0;
};

struct LockoutTable {
    static constexpr std::int64_t duration_ms = 900'000;
    static constexpr std::uint32_t threshold = 5;
    // Bound on callers with failures on record; when it is reached the counts start afresh.
    static constexpr std::size_t max_counted_keys = 4096;
    bool locked = false;
    std::int64_t last_lockout = 0;
    // Failures in a row per caller: a lock-out (and the new password that comes with it outside
    // a session) is earned by the failing caller alone, never by the failures of others.
    std::unordered_map<std::string, std::uint32_t, KeyedStringHash, std::equal_to<>> consecutive_failures;
    std::uint32_t lockouts = 0;
    std::unordered_map<std::string, std::int64_t, KeyedStringHash, std::equal_to<>> until;
};

struct AccessState {
    AccessState(AccessConfig config, ClockHandle clock, std::unique_ptr<RandomSource> random,
                std::unique_ptr<audit_log::AuditSink> sink);
    ~AccessState();
    AccessState(const AccessState&) = delete;
    AccessState& operator=(const AccessState&) = delete;

    LockoutTable lockout;
    std::optional<std::int64_t> pending_since;
    std::optional<std::int64_t> session_since;
    std::optional<chat::ChatState> chat;
    audit_log::AuditLog log;
    std::string session_code;
    std::string password;
    AddressRecord addresses;
    std::optional<AccessRequest> request;
    std::optional<ResumeEntry> resume;
    AccessConfig config;
    std::optional<Millis> password_lifetime;
    std::optional<Millis> last_session_duration;
    ClockHandle clock;
    std::unique_ptr<RandomSource> random;
    std::int64_t password_created_at = 0;
    PermissionSet permissions;
    bool paused = false;
    bool control_taken_back = false;
    AccessPhase phase = AccessPhase::Idle;
};

struct Created {
    std::unique_ptr<AccessState> state;
    Effects effects;  // PasswordChanged, then SessionCodeChanged
};

// Draws the session code, then the password; fails only when one of them cannot be drawn.
Result<Created, password::PasswordError> new_state(AccessConfig config, ClockHandle clock,
                                                   std::unique_ptr<RandomSource> random,
                                                   std::unique_ptr<audit_log::AuditSink> sink = nullptr);

Effects handle_event(AccessState& state, AccessEvent event);

bool pending_delay_elapsed(const AccessState& state);
Millis pending_delay_remaining(const AccessState& state);
bool in_resume_window(const AccessState& state, const std::vector<std::uint8_t>& key);

void audit_exec(AccessState& state, bool finished, std::string_view detail);
void audit_privacy(AccessState& state, bool started, std::string_view detail);
void audit_virtual_display(AccessState& state, std::string_view detail);

// Lock-out rule: expired entries are dropped first; record_attempt tells whether this
// failure imposed a new lock-out.
bool is_locked(AccessState& state, const std::string& key);
bool record_attempt(AccessState& state, const std::string& key);

}  // namespace zanur::access

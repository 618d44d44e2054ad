// UiState: everything the window draws, changed only by the reducer (reducer.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ui/message.hpp"

namespace zanur::ui {

enum class Screen : std::uint8_t { Home = 0, IncomingRequest = 1, Session = 2, Recap = 3 };

// The service section of the settings panel.
enum class ServiceState : std::uint8_t { NotOffered = 0, Offered = 1, SetupRunning = 2, SetupFailed = 3 };

struct TempCode {
    std::string code;
    std::uint64_t validity_s = 0;
    bool operator==(const TempCode&) const = default;
};

struct Rating {
    std::string comment;
    std::uint8_t stars = 0;  // 0 not rated, else 1..5
    bool operator==(const Rating&) const = default;
};

// The summary shown after a session, with the local user's rating of each technician.
struct Recap {
    std::string controller_name;
    std::vector<host::core::RecapEntry> technicians;
    std::uint64_t duration_s = 0;
    access::PermissionSet permissions;
    std::vector<Rating> ratings;  // one per technician, same order
    bool operator==(const Recap&) const = default;
};

// Privacy shield as the session screen shows it.
enum class Privacy : std::uint8_t { ShieldInputVisible = 0, ShieldInputBlocked = 1, Off = 2 };

struct ActiveSession {
    std::string technician;
    std::vector<host::core::RosterEntry> participants;
    std::vector<host::core::SasEntry> fingerprints;
    std::vector<app::fx::ChatMessage> chat_messages;  // from_host marks the local user's own
    std::string chat_draft;
    std::optional<std::string> controller_id;
    std::optional<app::fx::ControlRequested> control_request;
    std::optional<std::string> recording_request;  // the requester's name
    Instant started_at;
    access::PermissionSet permissions;
    bool paused = false;
    bool local_control = false;  // the local user holds control
    bool chat_open = false;
    bool peer_typing = false;
    bool recording = false;
    bool dock_mode = true;        // the compact dock replaces the full session screen
    bool dock_collapsed = false;  // the dock is reduced to a small tab
    bool dock_pressed = false;    // pointer held on the tab
    Privacy privacy = Privacy::Off;
    // The card that asks shown first where the window shows one at a time, while it waits.
    std::optional<AskingCard> asking_first;
    // Where the window is short, the person brought the participants and the permission switches
    // before the cards that ask, which wait as lines until one is brought first or a new one comes.
    bool participants_first = false;
    bool operator==(const ActiveSession&) const = default;
};

namespace update {
struct Idle { bool operator==(const Idle&) const = default; };
struct Available { UpdateOffer offer; bool operator==(const Available&) const = default; };
struct Downloading {
    UpdateOffer offer;
    std::uint8_t percent = 0;  // 0..100
    bool operator==(const Downloading&) const = default;
};
struct Ready { bool operator==(const Ready&) const = default; };
struct Restarting { bool operator==(const Restarting&) const = default; };  // final for the run
struct Manual { bool operator==(const Manual&) const = default; };
struct Failed {
    UpdateOffer offer;
    std::string message;
    bool operator==(const Failed&) const = default;
};
}  // namespace update

// The self-update banner.
using UiUpdateState = std::variant<update::Idle, update::Available, update::Downloading, update::Ready,
                                   update::Restarting, update::Manual, update::Failed>;

struct UiState {
    std::vector<app::ResumableEntry> resumable_sessions;
    std::vector<app::TrustedRow> trusted_controllers;
    std::optional<app::fx::Identity> credentials;
    std::optional<TempCode> temp_code;
    std::optional<app::fx::IncomingRequest> pending_request;
    Instant request_since;
    access::PermissionSet request_permissions;  // ticked by the user for the answer
    std::optional<host::core::RequestView> join_request;
    std::optional<ActiveSession> session;
    std::optional<Recap> recap;
    std::optional<std::string> revoke_candidate;  // trusted technician awaiting confirmation
    UiUpdateState update_state;
    Instant now;  // the instant of the latest Tick
    std::optional<Instant> temp_code_since;
    std::optional<Instant> resumable_since;
    std::optional<Instant> copied_at;
    // The copy button pressed last: only that button says that it copied.
    std::optional<msg::Copy> copied_by;
    // The last copy left the ID out, as none is known: the copy button says what it copied.
    bool copied_without_id = false;
    // The session code last asked for could not be had: the service was out of reach.
    bool temp_code_unavailable = false;
    std::optional<Instant> clipboard_clear_at;
    access::PermissionSet default_permissions = access::PermissionSet::all();
    std::uint8_t screen_permission = 2;         // 0 missing, 1 granted, 2 not applicable
    std::uint8_t accessibility_permission = 0;  // 0 missing, other granted
    bool language_follows_system = false;
    bool system_dark = false;
    std::uint8_t password_kind = 0;  // home card: 0 temporary password, 1 session code
    bool permission_status_seen = false;
    bool permissions_open = false;
    bool settings_open = false;
    // The settings panel's section shown, and whether its list of languages is open.
    SettingsSection settings_section = SettingsSection::General;
    bool language_list_open = false;
    bool mask_copied = false;  // a copied password leaves the clipboard after 60 s
    bool require_approval = false;
    bool allow_exec = true;
    bool can_install_update = true;
    bool custom_title_bar = false;
    settings::ThemeMode theme = settings::ThemeMode::System;
    std::uint8_t presence = 1;             // 0 online, 1 connecting, 2 offline
    std::uint8_t screen_share_consent = 0;  // 0 none, 2 refused or stopped, other values asking
    settings::PasswordLifetime password_lifetime = settings::PasswordLifetime::ThirtyMinutes;
    std::uint8_t id_status = 1;  // 0 ready, 1 connecting, 2 unreachable, 3 busy
    Screen screen = Screen::Home;
    ServiceState service_state = ServiceState::NotOffered;
    Language language = 2;
    // What "system" resolves to, detected once at boot so that the reducer reads no environment.
    Language system_language = 2;
    bool operator==(const UiState&) const = default;
};

// The initial state for a language, a theme and the boot instant. `system_language` is the
// detected system language (English when none of the 19 is preferred).
UiState new_ui_state(Language language, settings::ThemeMode theme, Instant now, Language system_language);

}  // namespace zanur::ui

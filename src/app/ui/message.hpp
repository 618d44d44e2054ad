// UiMessage: everything that can happen to the window (a user action, a timer, a finished task
// or a backend update), one variant per kind 0..72, consumed by the reducer.
// Messages compare by kind and payload: the pointer knows a control by what it sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/ui/language_index.hpp"
#include "app/update_check/offer.hpp"
#include "app/ui_effect.hpp"
#include "logic/access/permission.hpp"
#include "logic/settings/settings.hpp"

namespace zanur::ui {

// A monotonic time point; the reducer only ever sees the one the latest Tick carried.
using Instant = std::chrono::steady_clock::time_point;

// The updates the application object's pump hands the window, in the order they happened.
using BackendUpdate = app::UiEffect;

enum class CopyTarget : std::uint8_t { Id = 0, Password = 1, IdAndPassword = 2, TempCode = 3 };

// The cards that ask the local user during a session.
enum class AskingCard : std::uint8_t { Join = 0, Control = 1, Recording = 2 };

// The sections of the settings panel, shown one at a time.
enum class SettingsSection : std::uint8_t { General = 0, Access = 1, Password = 2, Trusted = 3, Service = 4 };

// The platform permission the permissions screen asks about.
enum class PlatformPermission : std::uint8_t { ScreenRecording = 0, Accessibility = 1 };

// What an update check offers (the update check's own records).
using UpdateAsset = update_check::Asset;
using UpdateOffer = update_check::UpdateOffer;

namespace msg {

struct SetLanguage { Language language = 0; bool operator==(const SetLanguage&) const = default; };  // 0
struct UseSystemLanguage { bool operator==(const UseSystemLanguage&) const = default; };     // 1
struct SetTheme { settings::ThemeMode theme = settings::ThemeMode::System; bool operator==(const SetTheme&) const = default; };  // 2
struct SystemThemeChanged { bool dark = false; bool operator==(const SystemThemeChanged&) const = default; };  // 3
struct Copy {                                                       // 4
    CopyTarget target = CopyTarget::Id;
    bool main_button = false;  // the home's main button, not a copy icon
    bool operator==(const Copy&) const = default;
};
struct SetPasswordKind { std::uint8_t kind = 0; bool operator==(const SetPasswordKind&) const = default; };  // 5: 0 password, 1 session code
struct RequestTempCode { bool operator==(const RequestTempCode&) const = default; };         // 6
struct CancelTempCode { bool operator==(const CancelTempCode&) const = default; };           // 7
struct DiscardResume { bool operator==(const DiscardResume&) const = default; };             // 8
struct NewPassword { bool operator==(const NewPassword&) const = default; };                 // 9
struct RetryConnection { bool operator==(const RetryConnection&) const = default; };         // 10
struct OpenSettings { bool operator==(const OpenSettings&) const = default; };               // 11
struct CloseSettings { bool operator==(const CloseSettings&) const = default; };             // 12
struct TogglePermission { access::Permission permission = access::Permission::Files; bool operator==(const TogglePermission&) const = default; };  // 13
struct AcceptRequest { bool operator==(const AcceptRequest&) const = default; };             // 14
struct AcceptViewOnly { bool operator==(const AcceptViewOnly&) const = default; };           // 15
struct RejectRequest { bool operator==(const RejectRequest&) const = default; };             // 16
struct AnswerJoin { bool control = false; bool operator==(const AnswerJoin&) const = default; };  // 17
struct RefuseJoin { bool operator==(const RefuseJoin&) const = default; };                   // 18
struct KickParticipant { std::string id; bool operator==(const KickParticipant&) const = default; };  // 19
struct GrantControl { std::string id; bool operator==(const GrantControl&) const = default; };  // 20
struct ReclaimControl { bool operator==(const ReclaimControl&) const = default; };           // 21
struct DenyControlRequest { std::string id; bool operator==(const DenyControlRequest&) const = default; };  // 22
struct ToggleSessionPermission { access::Permission permission = access::Permission::Files; bool operator==(const ToggleSessionPermission&) const = default; };  // 23
struct TogglePause { bool operator==(const TogglePause&) const = default; };                 // 24
struct ToggleLocalControl { bool operator==(const ToggleLocalControl&) const = default; };   // 25
struct StopSession { bool operator==(const StopSession&) const = default; };                 // 26
struct AllowRecording { bool operator==(const AllowRecording&) const = default; };           // 27
struct DenyRecording { bool operator==(const DenyRecording&) const = default; };             // 28
struct StopRecording { bool operator==(const StopRecording&) const = default; };             // 29
struct StopPrivacy { bool operator==(const StopPrivacy&) const = default; };                 // 30
struct ToggleChat { bool operator==(const ToggleChat&) const = default; };                   // 31
struct ChatDraftChanged { std::string draft; bool operator==(const ChatDraftChanged&) const = default; };  // 32: the whole draft
struct SendChat { bool operator==(const SendChat&) const = default; };                       // 33
struct ToggleDock { bool operator==(const ToggleDock&) const = default; };                   // 34
struct ToggleDockCollapsed { bool operator==(const ToggleDockCollapsed&) const = default; };  // 35
struct DragWindow { bool operator==(const DragWindow&) const = default; };                   // 36
struct MinimizeWindow { bool operator==(const MinimizeWindow&) const = default; };           // 37
struct CloseWindow { bool operator==(const CloseWindow&) const = default; };                 // 38
struct DockPressed { bool operator==(const DockPressed&) const = default; };                 // 39
struct DockMoved { bool operator==(const DockMoved&) const = default; };                     // 40
struct DockReleased { bool operator==(const DockReleased&) const = default; };               // 41
struct OpenPermissions { bool operator==(const OpenPermissions&) const = default; };         // 42
struct OpenWebsite { bool operator==(const OpenWebsite&) const = default; };                 // 43
struct EnableService { bool operator==(const EnableService&) const = default; };             // 44
struct ServiceSetupFinished { bool ok = false; bool operator==(const ServiceSetupFinished&) const = default; };  // 45
struct UpdateCheckFinished { std::optional<UpdateOffer> offer; bool operator==(const UpdateCheckFinished&) const = default; };  // 46
struct CheckForUpdates { bool operator==(const CheckForUpdates&) const = default; };         // 47: handled by the window program alone
struct InstallUpdate { bool operator==(const InstallUpdate&) const = default; };             // 48
struct DismissUpdate { bool operator==(const DismissUpdate&) const = default; };             // 49
struct CancelUpdate { bool operator==(const CancelUpdate&) const = default; };               // 50
struct UpdateProgress { std::uint8_t percent = 0; bool operator==(const UpdateProgress&) const = default; };  // 51
struct UpdateFinished {                                             // 52
    std::optional<std::string> error;  // present when the installation failed
    bool manual = false;               // success, but the user must finish by hand
    bool operator==(const UpdateFinished&) const = default;
};
struct SetRating { std::uint64_t index = 0; std::uint8_t stars = 0; bool operator==(const SetRating&) const = default; };  // 53
struct SetRatingComment { std::string comment; std::uint64_t index = 0; bool operator==(const SetRatingComment&) const = default; };  // 54
struct FinishRecap { bool operator==(const FinishRecap&) const = default; };                 // 55
struct RequestPermission { PlatformPermission kind = PlatformPermission::ScreenRecording; bool operator==(const RequestPermission&) const = default; };  // 56
struct OpenPermissionSettings { PlatformPermission kind = PlatformPermission::ScreenRecording; bool operator==(const OpenPermissionSettings&) const = default; };  // 57
struct RecheckPermissions { bool operator==(const RecheckPermissions&) const = default; };   // 58
struct ClosePermissions { bool operator==(const ClosePermissions&) const = default; };       // 59
struct SetMaskCopied { bool mask = false; bool operator==(const SetMaskCopied&) const = default; };  // 60
struct SetPasswordLifetime { settings::PasswordLifetime lifetime = settings::PasswordLifetime::ThirtyMinutes; bool operator==(const SetPasswordLifetime&) const = default; };  // 61
struct SetRequireApproval { bool require = false; bool operator==(const SetRequireApproval&) const = default; };  // 62
struct SetAllowExec { bool allow = false; bool operator==(const SetAllowExec&) const = default; };  // 63
struct ToggleDefaultPermission { bool on = false; access::Permission permission = access::Permission::Files; bool operator==(const ToggleDefaultPermission&) const = default; };  // 64
struct AskRevokeTrusted { std::string id; bool operator==(const AskRevokeTrusted&) const = default; };  // 65
struct ConfirmRevokeTrusted { bool operator==(const ConfirmRevokeTrusted&) const = default; };  // 66
struct CancelRevokeTrusted { bool operator==(const CancelRevokeTrusted&) const = default; };  // 67
struct Tick { Instant now; bool operator==(const Tick&) const = default; };                  // 68
struct Backend { BackendUpdate update; bool operator==(const Backend&) const = default; };   // 69
struct ShowAsking { AskingCard card = AskingCard::Join; bool operator==(const ShowAsking&) const = default; };  // 70: a waiting card comes first
struct ToggleLanguageList { bool operator==(const ToggleLanguageList&) const = default; };   // 71
struct ShowSettingsSection { SettingsSection section = SettingsSection::General; bool operator==(const ShowSettingsSection&) const = default; };  // 72
struct ShowParticipants { bool operator==(const ShowParticipants&) const = default; };       // 73: the participants and the permission switches before the cards that ask

}  // namespace msg

// The variant index is the message's kind.
using UiMessage = std::variant<
    msg::SetLanguage, msg::UseSystemLanguage, msg::SetTheme, msg::SystemThemeChanged, msg::Copy,
    msg::SetPasswordKind, msg::RequestTempCode, msg::CancelTempCode, msg::DiscardResume, msg::NewPassword,
    msg::RetryConnection, msg::OpenSettings, msg::CloseSettings, msg::TogglePermission, msg::AcceptRequest,
    msg::AcceptViewOnly, msg::RejectRequest, msg::AnswerJoin, msg::RefuseJoin, msg::KickParticipant,
    msg::GrantControl, msg::ReclaimControl, msg::DenyControlRequest, msg::ToggleSessionPermission,
    msg::TogglePause, msg::ToggleLocalControl, msg::StopSession, msg::AllowRecording, msg::DenyRecording,
    msg::StopRecording, msg::StopPrivacy, msg::ToggleChat, msg::ChatDraftChanged, msg::SendChat,
    msg::ToggleDock, msg::ToggleDockCollapsed, msg::DragWindow, msg::MinimizeWindow, msg::CloseWindow,
    msg::DockPressed, msg::DockMoved, msg::DockReleased, msg::OpenPermissions, msg::OpenWebsite,
    msg::EnableService, msg::ServiceSetupFinished, msg::UpdateCheckFinished, msg::CheckForUpdates,
    msg::InstallUpdate, msg::DismissUpdate, msg::CancelUpdate, msg::UpdateProgress, msg::UpdateFinished,
    msg::SetRating, msg::SetRatingComment, msg::FinishRecap, msg::RequestPermission,
    msg::OpenPermissionSettings, msg::RecheckPermissions, msg::ClosePermissions, msg::SetMaskCopied,
    msg::SetPasswordLifetime, msg::SetRequireApproval, msg::SetAllowExec, msg::ToggleDefaultPermission,
    msg::AskRevokeTrusted, msg::ConfirmRevokeTrusted, msg::CancelRevokeTrusted, msg::Tick, msg::Backend,
    msg::ShowAsking, msg::ToggleLanguageList, msg::ShowSettingsSection, msg::ShowParticipants>;

}  // namespace zanur::ui

// UiMessage: everything that can happen to the window (a user action, a timer, a finished task
// or a backend update), one variant per kind 0..72, consumed by the reducer.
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

struct SetLanguage { Language language = 0; };                     // 0
struct UseSystemLanguage {};                                        // 1
struct SetTheme { settings::ThemeMode theme = settings::ThemeMode::System; };  // 2
struct SystemThemeChanged { bool dark = false; };                   // 3
struct Copy {                                                       // 4
    CopyTarget target = CopyTarget::Id;
    bool main_button = false;  // the home's main button, not a copy icon
    bool operator==(const Copy&) const = default;
};
struct SetPasswordKind { std::uint8_t kind = 0; };                  // 5: 0 password, 1 session code
struct RequestTempCode {};                                          // 6
struct CancelTempCode {};                                           // 7
struct DiscardResume {};                                            // 8
struct NewPassword {};                                              // 9
struct RetryConnection {};                                          // 10
struct OpenSettings {};                                             // 11
struct CloseSettings {};                                            // 12
struct TogglePermission { access::Permission permission = access::Permission::Files; };  // 13
struct AcceptRequest {};                                            // 14
struct AcceptViewOnly {};                                           // 15
struct RejectRequest {};                                            // 16
struct AnswerJoin { bool control = false; };                        // 17
struct RefuseJoin {};                                               // 18
struct KickParticipant { std::string id; };                         // 19
struct GrantControl { std::string id; };                            // 20
struct ReclaimControl {};                                           // 21
struct DenyControlRequest { std::string id; };                      // 22
struct ToggleSessionPermission { access::Permission permission = access::Permission::Files; };  // 23
struct TogglePause {};                                              // 24
struct ToggleLocalControl {};                                       // 25
struct StopSession {};                                              // 26
struct AllowRecording {};                                           // 27
struct DenyRecording {};                                            // 28
struct StopRecording {};                                            // 29
struct StopPrivacy {};                                              // 30
struct ToggleChat {};                                               // 31
struct ChatDraftChanged { std::string draft; };                     // 32: the whole draft
struct SendChat {};                                                 // 33
struct ToggleDock {};                                               // 34
struct ToggleDockCollapsed {};                                      // 35
struct DragWindow {};                                               // 36
struct MinimizeWindow {};                                           // 37
struct CloseWindow {};                                              // 38
struct DockPressed {};                                              // 39
struct DockMoved {};                                                // 40
struct DockReleased {};                                             // 41
struct OpenPermissions {};                                          // 42
struct OpenWebsite {};                                              // 43
struct EnableService {};                                            // 44
struct ServiceSetupFinished { bool ok = false; };                   // 45
struct UpdateCheckFinished { std::optional<UpdateOffer> offer; };   // 46
struct CheckForUpdates {};                                          // 47: handled by the window program alone
struct InstallUpdate {};                                            // 48
struct DismissUpdate {};                                            // 49
struct CancelUpdate {};                                             // 50
struct UpdateProgress { std::uint8_t percent = 0; };                // 51
struct UpdateFinished {                                             // 52
    std::optional<std::string> error;  // present when the installation failed
    bool manual = false;               // success, but the user must finish by hand
};
struct SetRating { std::uint64_t index = 0; std::uint8_t stars = 0; };         // 53
struct SetRatingComment { std::string comment; std::uint64_t index = 0; };     // 54
struct FinishRecap {};                                              // 55
struct RequestPermission { PlatformPermission kind = PlatformPermission::ScreenRecording; };       // 56
struct OpenPermissionSettings { PlatformPermission kind = PlatformPermission::ScreenRecording; };  // 57
struct RecheckPermissions {};                                       // 58
struct ClosePermissions {};                                         // 59
struct SetMaskCopied { bool mask = false; };                        // 60
struct SetPasswordLifetime { settings::PasswordLifetime lifetime = settings::PasswordLifetime::ThirtyMinutes; };  // 61
struct SetRequireApproval { bool require = false; };                // 62
struct SetAllowExec { bool allow = false; };                        // 63
struct ToggleDefaultPermission { bool on = false; access::Permission permission = access::Permission::Files; };  // 64
struct AskRevokeTrusted { std::string id; };                        // 65
struct ConfirmRevokeTrusted {};                                     // 66
struct CancelRevokeTrusted {};                                      // 67
struct Tick { Instant now; };                                       // 68
struct Backend { BackendUpdate update; };                           // 69
struct ShowAsking { AskingCard card = AskingCard::Join; };          // 70: a waiting card comes first
struct ToggleLanguageList {};                                       // 71
struct ShowSettingsSection { SettingsSection section = SettingsSection::General; };  // 72
struct ShowParticipants {};  // 73: the participants and the permission switches before the cards that ask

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

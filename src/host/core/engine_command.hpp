// EngineCommand: what the application shell (and the local-activity task and power watch)
// asks of the engine, one variant per tag 0..36, and the two ways to send one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/mpsc.hpp"
#include "common/variant_index.hpp"
#include "logic/access/permission.hpp"
#include "vexo/messages/chat.hpp"

namespace zanur::host::core {

// The local user's answer to the front join request.
enum class JoinDecision : std::uint8_t { View = 0, ViewAndControl = 1, Refuse = 2 };

// The local user's answer when an unattended access asks for consent.
enum class ConsentAnswer : std::uint8_t { Refuse = 0, Allow = 1 };

namespace command {

struct Accept { access::PermissionSet permissions; };                      // 0: the controller takes control
struct AcceptViewOnly { access::PermissionSet permissions; };              // 1: the controller only watches
struct Refuse {};                                                  // 2
struct AnswerJoin { JoinDecision answer = JoinDecision::Refuse; };     // 3
struct RefuseJoin {};                                              // 4
struct Kick { std::string participant; };                          // 5
struct GrantControl { std::string participant; };                  // 6
struct ReclaimControl {};                                          // 7
struct DismissControlRequest { std::string participant; };         // 8
struct LocalActivity {};                                           // 9
struct SetMaxParticipants { std::uint32_t count = 0; };            // 10
struct StopSession {};                                             // 11
struct RegeneratePassword {};                                      // 12
// 13: none keeps the password for the whole run.
struct SetPasswordLifetime { std::optional<std::chrono::milliseconds> lifetime; };
struct SetConsentPolicy { std::uint8_t ask_user = 0; access::PermissionSet default_permissions; };  // 14
struct SetPermission { std::uint8_t permission = 0; bool granted = false; };               // 15
struct TogglePause {};                                             // 16
struct SetControlTaken { bool taken_back = false; };               // 17
struct SendChat { std::string text; };                             // 18
struct PowerEvent { vexo::messages::PowerKind kind = vexo::messages::PowerKind::Restart; };  // 19
struct SetTyping { std::uint8_t typing = 0; };                     // 20
struct ChatSeen {};                                                // 21
struct AnswerRecording { std::uint8_t allow = 0; };                // 22: nonzero allows
struct StopRecording {};                                           // 23
struct DismissRecap {};                                            // 24
struct EndPrivacy {};                                              // 25
struct SetDisplayMode { std::uint32_t width = 0, height = 0, refresh = 0; };  // 26
struct KeepDisplayMode {};                                         // 27
struct QueryLocalFlags {};                                         // 28
struct RequestLocalFlag { std::uint8_t argument = 0; };            // 29
struct ResetLocalFlag { std::uint8_t argument = 0; };              // 30
struct RefreshScreens {};                                          // 31
struct AnswerConsent { ConsentAnswer answer = ConsentAnswer::Refuse; };  // 32
struct SetSessionCode { std::optional<std::string> code; };        // 33
struct RenewResumable {};                                          // 34
struct ForgetResumable { std::optional<std::string> key; };        // 35
struct Shutdown {};                                                // 36: handled by the command loop itself

}  // namespace command

// The variant index is the command's tag.
using EngineCommand = std::variant<
    command::Accept, command::AcceptViewOnly, command::Refuse, command::AnswerJoin, command::RefuseJoin,
    command::Kick, command::GrantControl, command::ReclaimControl, command::DismissControlRequest,
    command::LocalActivity, command::SetMaxParticipants, command::StopSession, command::RegeneratePassword,
    command::SetPasswordLifetime, command::SetConsentPolicy, command::SetPermission, command::TogglePause,
    command::SetControlTaken, command::SendChat, command::PowerEvent, command::SetTyping, command::ChatSeen,
    command::AnswerRecording, command::StopRecording, command::DismissRecap, command::EndPrivacy,
    command::SetDisplayMode, command::KeepDisplayMode, command::QueryLocalFlags, command::RequestLocalFlag,
    command::ResetLocalFlag, command::RefreshScreens, command::AnswerConsent, command::SetSessionCode,
    command::RenewResumable, command::ForgetResumable, command::Shutdown>;

inline std::uint8_t tag(const EngineCommand& c) { return static_cast<std::uint8_t>(c.index()); }
// The tag of command C, for code that lists commands by name.
template <class C>
constexpr std::uint8_t tag_of() { return static_cast<std::uint8_t>(variant_index_v<C, EngineCommand>); }

using CommandSender = mpsc<EngineCommand>::Sender;
using WeakCommandSender = mpsc<EngineCommand>::WeakSender;
using CommandReceiver = mpsc<EngineCommand>::Receiver;

// Queues the command without waiting; false (the command dropped) once the engine has stopped.
bool send_command(CommandSender& sender, EngineCommand command);

// The same through a sender that does not keep the engine's channel open: false, dropping the
// command, when no strong sender is left.
bool send_command_weak(const WeakCommandSender& sender, EngineCommand command);

// Keeps the ASCII digits of a session code text; the result counts only when it has exactly
// nine of them.
std::optional<std::string> session_code_digits(const std::optional<std::string>& text);

}  // namespace zanur::host::core

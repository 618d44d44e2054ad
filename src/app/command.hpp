// AppCommand: one action of a front end (the window or the console) on the application
// object, one variant per kind 0..33.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/core/engine_command.hpp"
#include "logic/access/permission.hpp"

namespace zanur::app {

// The rating one technician of the ended session gets.
struct RatingEntry {
    std::string id;
    std::string comment;
    std::uint8_t rating = 0;  // 1..5
};

namespace cmd {

struct AcceptRequest { access::PermissionSet permissions; };       // 0
struct AcceptRequestAlt { access::PermissionSet permissions; };    // 1: accepted to watch only
struct RefuseRequest {};                                   // 2
struct AnswerJoin { host::core::JoinDecision answer = host::core::JoinDecision::View; };  // 3
struct RefuseJoin {};                                      // 4
struct KickParticipant { std::string id; };                // 5
struct GrantControl { std::string id; };                   // 6
struct ReclaimControl {};                                  // 7
struct RefuseControlRequest { std::string id; };           // 8
struct StopSession {};                                     // 9
struct SetPaused { bool paused = false; };                 // 10
struct SetLocalControl { bool local = false; };            // 11
struct SetPermission { std::uint8_t permission = 0, granted = 0; };  // 12
struct RegeneratePassword {};                              // 13
struct RequestSessionCode {};                              // 14
struct RevokeSessionCode {};                               // 15
struct CloseResume { std::optional<std::string> session; };  // 16
struct SendChat { std::string text; };                     // 17
struct SetTyping { std::uint8_t typing = 0; };             // 18: the local user is typing a chat message
struct ChatSeen {};                                        // 19: the local user has seen the chat
struct AnswerRecording { bool allow = false; };            // 20
struct StopRecording {};                                   // 21
struct EndPrivacy {};                                      // 22: turn the privacy shield off
struct ReconnectService {};                                // 23
struct OpenProductPage {};                                 // 24
struct OpenUrl { std::string url; };                       // 25
struct RequestPermission { std::uint8_t kind = 0; };       // 26
struct OpenPermissionSettings { std::uint8_t kind = 0; };  // 27
struct RecheckPermissions {};                              // 28
struct RevokeTrusted { std::string id; };                  // 29
struct SetPasswordLifetime { std::uint8_t lifetime = 1; }; // 30: 0 five minutes, 1 thirty minutes, 2 per launch
struct SetAccessDefaults { bool approval = false; access::PermissionSet permissions; };  // 31
struct SetAllowExec { bool allow = false; };               // 32
struct SubmitRatings { std::vector<RatingEntry> ratings; };  // 33

}  // namespace cmd

// The variant index is the command's kind.
using AppCommand = std::variant<
    cmd::AcceptRequest, cmd::AcceptRequestAlt, cmd::RefuseRequest, cmd::AnswerJoin, cmd::RefuseJoin,
    cmd::KickParticipant, cmd::GrantControl, cmd::ReclaimControl, cmd::RefuseControlRequest, cmd::StopSession,
    cmd::SetPaused, cmd::SetLocalControl, cmd::SetPermission, cmd::RegeneratePassword, cmd::RequestSessionCode,
    cmd::RevokeSessionCode, cmd::CloseResume, cmd::SendChat, cmd::SetTyping, cmd::ChatSeen,
    cmd::AnswerRecording, cmd::StopRecording, cmd::EndPrivacy, cmd::ReconnectService, cmd::OpenProductPage,
    cmd::OpenUrl, cmd::RequestPermission, cmd::OpenPermissionSettings, cmd::RecheckPermissions, cmd::RevokeTrusted,
    cmd::SetPasswordLifetime, cmd::SetAccessDefaults, cmd::SetAllowExec, cmd::SubmitRatings>;

}  // namespace zanur::app

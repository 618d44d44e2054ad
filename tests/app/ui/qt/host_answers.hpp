// What the host reports back to the window's commands, as far as the layout sweep follows a press
// past the host: the roster after a removal, a hand-over or control taken back, the flags the
// session screen shows, a join or a recording answered, the end of the session with its recap, a
// new password or session code, and the settings. A command it does not follow changes nothing
// the window shows.
#pragma once

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "app/ui/reducer.hpp"
#include "app/ui/state.hpp"

namespace zanur::test::host_answers {

using ui::UiState;

// Who takes part: the roster, or before the first one the session's own technician alone.
inline std::vector<host::core::RosterEntry> roster_of(const ui::ActiveSession& s) {
    if (!s.participants.empty()) return s.participants;
    return {{"1", s.technician, !s.local_control}};
}

inline void update(UiState& s, app::UiEffect u) { ui::apply_event(s, ui::msg::Backend{std::move(u)}); }

inline void control_to(UiState& s, std::vector<host::core::RosterEntry> roster, std::optional<std::string> controller) {
    for (auto& p : roster) p.is_controller = controller && p.id == *controller;
    update(s, app::fx::Roster{std::move(roster), std::move(controller)});
}

inline void answer(UiState& s, const app::AppCommand& command) {
    namespace cmd = app::cmd;
    namespace fx = app::fx;
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::AcceptRequest> || std::is_same_v<C, cmd::AcceptRequestAlt>) {
                if (!s.pending_request) return;
                const std::string name = s.pending_request->declared_name;
                update(s, fx::SessionStarted{name, c.permissions, "1", name});
            } else if constexpr (std::is_same_v<C, cmd::RefuseRequest>) {
                update(s, fx::RequestClosed{});
            } else if constexpr (std::is_same_v<C, cmd::AnswerJoin>) {
                if (!s.session || !s.join_request) return;
                auto roster = roster_of(*s.session);
                roster.push_back({"9", s.join_request->name, false});
                auto controller = s.session->controller_id;
                if (c.answer == host::core::JoinDecision::ViewAndControl) controller = "9";
                update(s, fx::JoinRequestClosed{});
                control_to(s, std::move(roster), std::move(controller));
            } else if constexpr (std::is_same_v<C, cmd::RefuseJoin>) {
                update(s, fx::JoinRequestClosed{});
            } else if constexpr (std::is_same_v<C, cmd::KickParticipant>) {
                if (!s.session) return;
                auto roster = roster_of(*s.session);
                std::erase_if(roster, [&](const auto& p) { return p.id == c.id; });
                auto controller = s.session->controller_id;
                if (controller == c.id) controller.reset();
                control_to(s, std::move(roster), std::move(controller));
            } else if constexpr (std::is_same_v<C, cmd::GrantControl>) {
                if (!s.session) return;
                update(s, fx::LocalControlChanged{false});
                control_to(s, roster_of(*s.session), c.id);
            } else if constexpr (std::is_same_v<C, cmd::ReclaimControl>) {
                if (s.session) control_to(s, roster_of(*s.session), std::nullopt);
            } else if constexpr (std::is_same_v<C, cmd::StopSession>) {
                if (!s.session) return;
                fx::SessionEnded ended;
                ended.label = s.session->technician;
                ended.duration_s = 754;
                for (const auto& p : roster_of(*s.session)) ended.recap.push_back({p.id, p.name, "t"});
                update(s, std::move(ended));
            } else if constexpr (std::is_same_v<C, cmd::SetPaused>) {
                update(s, fx::PausedChanged{c.paused});
            } else if constexpr (std::is_same_v<C, cmd::SetLocalControl>) {
                update(s, fx::LocalControlChanged{c.local});
            } else if constexpr (std::is_same_v<C, cmd::SetPermission>) {
                if (!s.session || c.permission >= access::all_permissions.size()) return;
                access::PermissionSet permissions = s.session->permissions;
                const access::Permission p = access::all_permissions[c.permission];
                if (c.granted) permissions.insert(p);
                else permissions.erase(p);
                update(s, fx::PermissionsChanged{permissions});
            } else if constexpr (std::is_same_v<C, cmd::AnswerRecording>) {
                update(s, fx::RecordingRequestClosed{});
                if (c.allow) update(s, fx::RecordingState{true});
            } else if constexpr (std::is_same_v<C, cmd::StopRecording>) {
                update(s, fx::RecordingState{false});
            } else if constexpr (std::is_same_v<C, cmd::EndPrivacy>) {
                update(s, fx::PrivacyChanged{});
            } else if constexpr (std::is_same_v<C, cmd::RegeneratePassword>) {
                if (s.credentials) update(s, fx::Identity{s.credentials->id, "zyxwvuts", s.credentials->direct_address});
            } else if constexpr (std::is_same_v<C, cmd::RequestSessionCode>) {
                update(s, fx::SessionCode{"987 654 321", 600});
            } else if constexpr (std::is_same_v<C, cmd::RevokeSessionCode>) {
                update(s, fx::SessionCode{});
            } else if constexpr (std::is_same_v<C, cmd::SetPasswordLifetime>) {
                update(s, fx::PasswordLifetime{c.lifetime});
            } else if constexpr (std::is_same_v<C, cmd::SetAccessDefaults>) {
                update(s, fx::AccessDefaults{c.permissions, c.approval});
            } else if constexpr (std::is_same_v<C, cmd::SetAllowExec>) {
                update(s, fx::AllowExec{c.allow});
            } else if constexpr (std::is_same_v<C, cmd::RevokeTrusted>) {
                std::vector<app::TrustedRow> rows = s.trusted_controllers;
                std::erase_if(rows, [&](const auto& r) { return r.id == c.id; });
                update(s, fx::TrustedRows{std::move(rows)});
            }
        },
        command);
}

// The state once a press's message is applied and the host has answered the commands it gave.
inline UiState after_press(UiState s, const ui::UiMessage& message) {
    const ui::Effects effects = ui::apply_event(s, message);
    for (const ui::UiEffect& e : effects)
        if (const auto* a = std::get_if<ui::effect::App>(&e)) answer(s, a->command);
    return s;
}

}  // namespace zanur::test::host_answers

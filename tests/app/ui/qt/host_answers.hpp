// What the host reports back to the window's commands, as far as the layout sweep follows a press
// past the host: the roster after a removal, a hand-over or control taken back, the flags the
// session screen shows, a join or a recording answered, the end of the session with its recap, a
// new password or session code, and the settings. A command it does not follow changes nothing
// the window shows. And the news it brings unasked during a session: a join request, a control
// request, a technician leaving, the technician in control leaving.
#pragma once

#include <algorithm>
#include <optional>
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

inline app::fx::SessionEnded ended_with(const ui::ActiveSession& session) {
    app::fx::SessionEnded ended;
    ended.label = session.technician;
    ended.duration_s = 754;
    for (const auto& p : roster_of(session)) ended.recap.push_back({p.id, p.name, "t"});
    return ended;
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
                if (s.session) update(s, ended_with(*s.session));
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

// The news the host brings during a session without being asked.
enum class News { JoinRequest, ControlRequest, TechnicianLeft, ControllerLeft };
inline constexpr News all_news[] = {News::JoinRequest, News::ControlRequest, News::TechnicianLeft, News::ControllerLeft};

inline const char* name_of(News n) {
    switch (n) {
        case News::JoinRequest: return "a join request";
        case News::ControlRequest: return "a control request";
        case News::TechnicianLeft: return "a technician leaving";
        case News::ControllerLeft: return "the technician in control leaving";
    }
    return "";
}

// The state once the news came; none where it cannot come: a second join request behind the one
// shown, a control request beside another or from nobody without control, the technician in
// control leaving where nobody else has control to lose. The last technician leaving ends the
// session; otherwise the first one without control leaves.
inline std::optional<UiState> after_news(UiState s, News news) {
    namespace fx = app::fx;
    if (!s.session) return std::nullopt;
    auto roster = roster_of(*s.session);
    const auto without_control = std::find_if(roster.begin(), roster.end(), [](const auto& p) { return !p.is_controller; });
    const auto in_control = std::find_if(roster.begin(), roster.end(), [](const auto& p) { return p.is_controller; });
    switch (news) {
        case News::JoinRequest: {
            if (s.join_request) return std::nullopt;
            host::core::RequestView join;
            join.label = "device:7a41";
            join.name = "Nouvelle technicienne";
            update(s, fx::JoinRequest{join});
            return s;
        }
        case News::ControlRequest:
            if (s.session->control_request || without_control == roster.end()) return std::nullopt;
            update(s, fx::ControlRequested{without_control->id, without_control->name});
            return s;
        case News::TechnicianLeft:
            if (roster.size() == 1) {
                update(s, ended_with(*s.session));
                return s;
            }
            if (without_control == roster.end()) return std::nullopt;
            roster.erase(without_control);
            control_to(s, std::move(roster), s.session->controller_id);
            return s;
        case News::ControllerLeft:
            if (roster.size() == 1 || in_control == roster.end()) return std::nullopt;
            roster.erase(in_control);
            control_to(s, std::move(roster), std::nullopt);
            return s;
    }
    return std::nullopt;
}

}  // namespace zanur::test::host_answers

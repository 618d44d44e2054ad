#include <algorithm>
#include <utility>

#include "app/ui/reducer.hpp"
#include "app/ui/reducer_steps.hpp"

namespace zanur::ui {

namespace {

namespace fx = app::fx;

// One backend update's steps; `operator()` per kind. Updates that concern the running session
// are dropped when none runs.
struct Apply {
    UiState& s;
    Effects& effects;

    ActiveSession* session() { return s.session ? &*s.session : nullptr; }
    void expand_dock() {
        if (auto* se = session()) se->dock_collapsed = false;
    }

    void operator()(fx::Identity& u) { s.credentials = std::move(u); }
    void operator()(fx::SessionCode& u) {
        if (u.code) {
            s.temp_code = TempCode{std::move(*u.code), u.remaining_s};
            s.temp_code_since = s.now;
            s.temp_code_unavailable = false;
        } else {
            s.temp_code.reset();
            s.temp_code_since.reset();
        }
    }
    void operator()(fx::ResumableSessions& u) {
        s.resumable_sessions = std::move(u.entries);
        s.resumable_since = s.resumable_sessions.empty() ? std::nullopt : std::optional<Instant>(s.now);
    }
    void operator()(fx::ServiceStatus& u) { s.id_status = u.status; }
    void operator()(fx::PresenceStatus& u) { s.presence = u.status; }
    void operator()(fx::IncomingRequest& u) {
        s.recap.reset();  // a new request replaces an unsent recap
        s.pending_request = std::move(u);
        s.request_since = s.now;
        s.request_permissions = access::PermissionSet{};
        s.screen = Screen::IncomingRequest;
    }
    void operator()(fx::RequestClosed&) {
        s.pending_request.reset();
        if (s.screen == Screen::IncomingRequest) s.screen = Screen::Home;
    }
    void operator()(fx::SessionStarted& u) {
        s.pending_request.reset();
        s.join_request.reset();
        ActiveSession session;
        session.technician = std::move(u.label);
        session.permissions = u.permissions;
        session.started_at = s.now;
        s.session = std::move(session);  // starts docked and expanded
        s.screen = Screen::Session;
    }
    void operator()(fx::JoinRequest& u) {
        s.join_request = std::move(u.request);
        if (auto* se = session()) se->participants_first = false;  // a request that comes takes the room first
        expand_dock();
    }
    void operator()(fx::JoinRequestClosed&) { s.join_request.reset(); }
    void operator()(fx::Roster& u) {
        auto* se = session();
        if (!se) return;
        if (se->control_request) {
            const std::string& asker = se->control_request->id;
            const bool present = std::any_of(u.participants.begin(), u.participants.end(),
                                             [&](const host::core::RosterEntry& p) { return p.id == asker; });
            // A request made of an earlier controller is stale once control has moved.
            if (!present || u.controller != se->controller_id) se->control_request.reset();
        }
        se->participants = std::move(u.participants);
        se->controller_id = std::move(u.controller);
    }
    void operator()(fx::ControlRequested& u) {
        auto* se = session();
        if (!se) return;
        se->control_request = std::move(u);
        se->participants_first = false;
        se->dock_collapsed = false;
    }
    void operator()(fx::SasList& u) {
        if (auto* se = session()) se->fingerprints = std::move(u.entries);
    }
    void operator()(fx::PermissionsChanged& u) {
        if (auto* se = session()) se->permissions = u.permissions;
    }
    void operator()(fx::LocalControlChanged& u) {
        if (auto* se = session()) se->local_control = u.local;
    }
    void operator()(fx::PausedChanged& u) {
        if (auto* se = session()) se->paused = u.paused;
    }
    void operator()(fx::ChatMessage& u) {
        auto* se = session();
        if (!se) return;
        // A status change of a known message replaces it and nothing more.
        for (auto& m : se->chat_messages) {
            if (m.message.id == u.message.id && m.from_host == u.from_host) {
                m = std::move(u);
                return;
            }
        }
        const bool incoming = !u.from_host;
        se->chat_messages.push_back(std::move(u));
        if (!incoming) return;
        if (se->chat_open) push_command(effects, app::cmd::ChatSeen{});
        else open_chat(*se, effects);
        effects.emplace_back(std::in_place_type<effect::FocusWindow>);
    }
    void operator()(fx::RemoteTyping& u) {
        if (auto* se = session()) se->peer_typing = u.typing;
    }
    void operator()(fx::RecordingRequested& u) {
        auto* se = session();
        if (!se) return;
        se->recording_request = std::move(u.name);
        se->participants_first = false;
        se->dock_collapsed = false;
        effects.emplace_back(std::in_place_type<effect::FocusWindow>);
    }
    void operator()(fx::RecordingRequestClosed&) {
        if (auto* se = session()) se->recording_request.reset();
    }
    void operator()(fx::RecordingState& u) {
        auto* se = session();
        if (!se) return;
        se->recording = u.active;
        if (u.active) se->dock_collapsed = false;
    }
    void operator()(fx::PrivacyChanged& u) {
        auto* se = session();
        if (!se) return;
        if (u.active != 0) {
            se->privacy = u.block_input != 0 ? Privacy::ShieldInputBlocked : Privacy::ShieldInputVisible;
            se->dock_collapsed = false;
        } else {
            se->privacy = Privacy::Off;
        }
    }
    void operator()(fx::SessionEnded& u) {
        s.session.reset();
        s.join_request.reset();
        Recap recap;
        recap.controller_name = std::move(u.label);
        recap.technicians = std::move(u.recap);
        recap.duration_s = u.duration_s;
        recap.permissions = u.permissions;
        recap.ratings.resize(recap.technicians.size());
        s.recap = std::move(recap);
        s.screen = Screen::Recap;
    }
    void operator()(fx::ScreenAvailability& u) {
        s.screen_permission = u.screen_capture;
        s.accessibility_permission = u.input_control;
        if (!s.permission_status_seen) {
            s.permission_status_seen = true;
            s.permissions_open = false;
        }
    }
    void operator()(fx::ScreenPermission& u) {
        s.screen_share_consent = u.state;
        if (u.state != 0) expand_dock();
    }
    void operator()(fx::TrustedRows& u) { s.trusted_controllers = std::move(u.rows); }
    void operator()(fx::PasswordLifetime& u) { s.password_lifetime = static_cast<settings::PasswordLifetime>(u.lifetime); }
    void operator()(fx::AccessDefaults& u) {
        s.default_permissions = u.permissions;
        s.require_approval = u.approval;
    }
    void operator()(fx::AllowExec& u) { s.allow_exec = u.allowed; }
    void operator()(fx::SessionCodeUnavailable&) { s.temp_code_unavailable = true; }
};

}  // namespace

void apply_backend_update(UiState& state, BackendUpdate update, Effects& effects) {
    std::visit(Apply{state, effects}, update);
}

}  // namespace zanur::ui

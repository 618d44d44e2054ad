// The pump of the application object: the engine's host events, the rendezvous service's
// snapshot and the screen-permission probe, folded into the App and handed over as UiEffects.
#include <algorithm>
#include <type_traits>
#include <utility>

#include "app/app.hpp"
#include "common/overloaded.hpp"
#include "logic/password/password.hpp"

namespace zanur::app {

namespace ev = host::core::event;

namespace {

inline constexpr std::size_t name_table_limit = 256;

std::uint64_t whole_seconds_until(std::optional<host::core::Instant> deadline, host::core::Instant now) {
    if (!deadline || *deadline <= now) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*deadline - now).count());
}

std::uint8_t presence_status(const ServiceSnapshot& s) {
    switch (s.presence) {
        case 2: return 0;
        case 1: return 1;
        case 3: return 2;
        case 0:
            if (s.short_id) return 2;
            return s.last_error ? 2 : 1;
        default: return 2;
    }
}

void set_password(App& app, const std::string& password) {
    if (app.session_password) host::core::wipe_capacity(*app.session_password);
    app.session_password = password;
}

void set_service_status(App& app, std::uint8_t status) {
    app.service_status = status;
    app.queue.emplace_back(fx::ServiceStatus{status});
}

void direct_access(App& app, ev::DirectAccess& e) {
    using access::ListenerState;
    if (e.listener_state == ListenerState::Failed || e.listener_state == ListenerState::Absent) {
        app.direct_address.reset();
        app.last_direct_addresses.clear();
        set_service_status(app, 2);
        return;
    }
    if (e.listener_state == ListenerState::Starting) {
        set_service_status(app, 1);
        return;
    }
    app.direct_address = e.addresses.empty() ? std::nullopt : std::optional<std::string>(e.addresses.front());
    if (e.addresses != app.last_direct_addresses && !e.addresses.empty() && app.environment.diagnostics) {
        // The way to reach this host on the local network, whatever the rendezvous service does.
        std::string line = app.environment.language == ConsoleLanguage::French ? "[zanur] accès direct : "
                                                                                : "[zanur] direct access: ";
        for (std::size_t i = 0; i < e.addresses.size(); ++i) line += (i ? ", " : "") + e.addresses[i];
        app.environment.diagnostics(line);
    }
    app.last_direct_addresses = e.addresses;
    set_service_status(app, compute_service_status(app));
    publish_identity(app);
}

void session_ended(App& app, ev::SessionEnded& e) {
    app.request_pending = false;
    if (e.show_recap) {
        app.rating_targets.clear();
        for (const auto& r : e.recap) app.rating_targets.emplace_back(r.participant_id, r.ticket);
        fx::SessionEnded out;
        if (app.current_session) {
            out.label = app.current_session->label;
            out.permissions = app.current_session->permissions;
        }
        out.duration_s = e.length ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, e.length->count() / 1000)) : 0;
        out.recap = std::move(e.recap);
        out.reason = e.reason;
        app.current_session.reset();
        if (e.reason == host::core::SessionEndReason::EngineStopped) app.direct_address.reset();
        app.queue.emplace_back(std::move(out));
    } else {
        app.rating_targets.clear();
        app.current_session.reset();
        if (e.reason == host::core::SessionEndReason::EngineStopped) app.direct_address.reset();
        app.queue.emplace_back(fx::RequestClosed{});
        send_engine_command(app, host::core::command::DismissRecap{});
    }
}

void engine_stopped(App& app) {
    app.engine.reset();
    app.rendezvous.reset();
    app.direct_address.reset();
    app.last_direct_addresses.clear();
    set_service_status(app, 2);
    app.queue.emplace_back(fx::PresenceStatus{2});
}

void take_snapshot(App& app) {
    ServiceSnapshot next = app.rendezvous->snapshot();
    if (app.snapshot && *app.snapshot == next) return;
    std::optional<ServiceSnapshot> previous = std::exchange(app.snapshot, next);
    const bool id_changed = !previous || previous->short_id != next.short_id;
    if (id_changed) send_engine_command(app, host::core::command::SetSessionCode{next.short_id});
    if (next.presence == 2 && (!previous || previous->presence != 2))
        send_engine_command(app, host::core::command::RenewResumable{});
    app.queue.emplace_back(fx::PresenceStatus{presence_status(next)});
    if (app.direct_address) {
        const auto status = compute_service_status(app);
        if (status != app.service_status) set_service_status(app, status);
        if (id_changed) publish_identity(app);
    }
    // Before the first snapshot there was no code: only one that appears is news.
    const bool code_changed =
        !previous ? next.temp_code.has_value()
                  : previous->temp_code != next.temp_code ||
                        (next.temp_code && previous->temp_code_expiry != next.temp_code_expiry);
    if (code_changed) {
        fx::SessionCode code;
        if (next.temp_code) {
            app.code_asked_at.reset();
            code.code = password::format_code(*next.temp_code);
            const std::int64_t now_ms = app.environment.clock ? app.environment.clock->now_ms() : 0;
            if (now_ms <= 0) {
                code.remaining_s = next.temp_code_expiry;
            } else {
                const auto now_s = static_cast<std::uint64_t>(now_ms / 1000);
                code.remaining_s = next.temp_code_expiry > now_s ? next.temp_code_expiry - now_s : 0;
            }
        }
        app.queue.emplace_back(std::move(code));
    }
}

std::chrono::steady_clock::time_point steady_now(const App& app) {
    return app.environment.steady_now ? app.environment.steady_now() : std::chrono::steady_clock::now();
}

bool service_online(const App& app) {
    constexpr std::uint8_t online = 2;
    return app.rendezvous && app.snapshot && app.snapshot->presence == online;
}

// A code asked for and not given in time: the request is withdrawn, so that no code turns up
// unasked later. An online service is only busy: it is asked again, and the front end hears so
// once; one that is no longer online is not, and the front end hears that there is none.
void give_up_session_code(App& app) {
    app.code_asked_at.reset();
    if (app.rendezvous) app.rendezvous->revoke_session_code();
    if (!service_online(app)) {
        app.queue.emplace_back(fx::SessionCodeUnavailable{});
        return;
    }
    if (!std::exchange(app.code_said_busy, true)) app.queue.emplace_back(fx::SessionCodeUnavailable{true});
    app.rendezvous->request_session_code();
    app.code_asked_at = steady_now(app);
}

}  // namespace

void request_session_code(App& app) {
    app.code_said_busy = false;
    if (!service_online(app)) {
        app.queue.emplace_back(fx::SessionCodeUnavailable{});
        return;
    }
    app.rendezvous->request_session_code();
    app.code_asked_at = steady_now(app);
}

void handle_host_event(App& app, host::core::HostEvent event) {
    std::visit(
        Overloaded{
            [&](ev::PasswordChanged& e) {
                set_password(app, e.password.str());
                publish_identity(app);
            },
            [&](ev::DirectAccess& e) { direct_access(app, e); },
            [&](ev::AccessRequest& e) {
                app.request_pending = true;
                fx::IncomingRequest r;
                r.declared_name = e.request.name;
                // A request through the rendezvous service carries the verification words; its
                // label is then no address the technician could confirm.
                r.verification_words = e.request.words;
                if (r.verification_words.empty() && !e.request.label.empty()) r.address = e.request.label;
                r.safety_delay = e.request.delay;
                r.approval_required = e.request.temporary_code;
                app.queue.emplace_back(std::move(r));
            },
            [&](ev::SessionStarted& e) {
                app.request_pending = false;
                CurrentSession s;
                s.label = e.name.empty() ? e.label : e.name;
                s.permissions = e.permissions;
                app.queue.emplace_back(fx::SessionStarted{s.label, s.permissions, e.label, e.name});
                app.current_session = std::move(s);
            },
            [&](ev::SessionEnded& e) { session_ended(app, e); },
            [&](ev::JoinRequest& e) { app.queue.emplace_back(fx::JoinRequest{std::move(e.request)}); },
            [&](ev::JoinRequestClosed&) { app.queue.emplace_back(fx::JoinRequestClosed{}); },
            [&](ev::RosterChanged& e) {
                app.queue.emplace_back(fx::Roster{std::move(e.participants), std::move(e.controller)});
            },
            [&](ev::ControlRequested& e) {
                app.queue.emplace_back(fx::ControlRequested{std::move(e.id), std::move(e.name)});
            },
            [&](ev::ChatSender& e) {
                if (app.names.size() > name_table_limit) app.names.clear();
                app.last_chat_sender = e.id;
                app.names[std::move(e.id)] = std::move(e.name);
            },
            [&](ev::SasList& e) { app.queue.emplace_back(fx::SasList{std::move(e.entries)}); },
            [&](ev::PermissionsChanged& e) {
                if (app.current_session) app.current_session->permissions = e.permissions;
                app.queue.emplace_back(fx::PermissionsChanged{e.permissions});
            },
            [&](ev::LocalFlagsChanged& e) {
                app.queue.emplace_back(fx::ScreenAvailability{static_cast<std::uint8_t>(e.screen_capture ? 1 : 0),
                                                              static_cast<std::uint8_t>(e.input_control ? 1 : 0)});
            },
            [&](ev::ChatMessage& e) {
                const bool own = e.message.direction == chat::Direction::Local;
                std::optional<std::string> name;
                if (!own) {
                    auto writer = app.chat_writers.find(e.message.id);
                    if (writer == app.chat_writers.end() && app.last_chat_sender) {
                        if (app.chat_writers.size() > name_table_limit) app.chat_writers.clear();
                        writer = app.chat_writers.emplace(e.message.id, *std::exchange(app.last_chat_sender, {})).first;
                    }
                    if (writer != app.chat_writers.end())
                        if (auto it = app.names.find(writer->second); it != app.names.end()) name = it->second;
                }
                app.queue.emplace_back(fx::ChatMessage{std::move(e.message), std::move(name), own});
            },
            [&](ev::RemoteTyping& e) { app.queue.emplace_back(fx::RemoteTyping{e.typing}); },
            [&](ev::RecordingRequested& e) { app.queue.emplace_back(fx::RecordingRequested{std::move(e.name)}); },
            [&](ev::RecordingRequestClosed&) { app.queue.emplace_back(fx::RecordingRequestClosed{}); },
            [&](ev::RecordingActive& e) { app.queue.emplace_back(fx::RecordingState{e.active}); },
            [&](ev::PrivacyChanged& e) {
                app.queue.emplace_back(fx::PrivacyChanged{std::move(e.reason), e.active, e.block_input});
            },
            [&](ev::ResumableSessions& e) {
                const auto now = steady_now(app);
                fx::ResumableSessions out;
                for (auto& s : e.entries)
                    out.entries.push_back(ResumableEntry{s.name.value_or(s.key_text),
                                                         whole_seconds_until(s.deadline, now), s.id, s.key_text});
                app.queue.emplace_back(std::move(out));
            },
            [&](ev::Notice& e) {
                if (e.kind != ev::NoticeKind::Password) return;
                app.direct_address.reset();
                set_service_status(app, 2);
            },
            [&](ev::EngineStopped&) { engine_stopped(app); },
            [](auto&) {},
        },
        event);
}

std::vector<UiEffect> pump_backend_events(App& app) {
    while (app.engine) {
        auto next = app.engine->events.try_recv();
        if (next) {
            handle_host_event(app, std::move(next.value()));
            continue;
        }
        if (next.error() == RecvError::closed) engine_stopped(app);
        break;
    }
    if (app.rendezvous) take_snapshot(app);
    if (app.code_asked_at && steady_now(app) - *app.code_asked_at >= session_code_wait) give_up_session_code(app);
    const std::uint8_t permission =
        app.backend_started_once && app.environment.screen_permission ? app.environment.screen_permission() : 0;
    if (permission != app.last_screen_permission) {
        app.last_screen_permission = permission;
        app.queue.emplace_back(fx::ScreenPermission{permission});
    }
    std::vector<UiEffect> out(std::make_move_iterator(app.queue.begin()), std::make_move_iterator(app.queue.end()));
    app.queue.clear();
    return out;
}

}  // namespace zanur::app

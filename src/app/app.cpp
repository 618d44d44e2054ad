#include "app/app.hpp"
#include "app/web_address.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "app/rendezvous_plugin.hpp"
#include "app/ui/options.hpp"
#include "common/overloaded.hpp"
#include "logic/password/password.hpp"

namespace zanur::app {

namespace {

std::vector<TrustedRow> trusted_rows(const settings::Settings& s) { return ui::build_trusted_rows(s.trusted_controllers); }

bool allow_exec_shown(const App& app) {
    const BackendEnv env = app.environment.env ? app.environment.env() : BackendEnv{};
    return command_execution_allowed(app.settings.allow_exec, env, app.environment.checks.is_local_system());
}

void open_address(App& app, const std::string& url) {
    // Only web addresses: the opener hands its text to the system's address handler, which
    // would as readily open a local file or another kind of handler.
    if (is_openable_web_address(url) && app.environment.open_url) app.environment.open_url(url);
}

void restart_backend(App& app) {
    stop_host_backend(app);
    app.queue.emplace_back(fx::ServiceStatus{1});
    start_host_backend(app);
}

}  // namespace

App::App(settings::StoreHandle s, std::optional<ConsoleOverride> c, AppEnvironment env)
    : environment(std::move(env)), store(std::move(s)), console(std::move(c)) {
    settings = settings::load(store, environment.clock);
    queue.emplace_back(fx::PresenceStatus{1});
    queue.emplace_back(fx::PasswordLifetime{static_cast<std::uint8_t>(settings.password_lifetime)});
    queue.emplace_back(fx::AccessDefaults{settings.default_permission, settings.require_approval});
    queue.emplace_back(fx::AllowExec{allow_exec_shown(*this)});
    queue.emplace_back(fx::TrustedRows{trusted_rows(settings)});
    if (environment.power_watch) power = environment.power_watch();
    start_host_backend(*this);
    backend_started_once = true;
}

App::~App() { stop_host_backend(*this); }

void App::update(AppCommand command) { app_update(*this, std::move(command)); }

std::vector<UiEffect> App::pump() { return pump_backend_events(*this); }

namespace ec = host::core::command;

std::unique_ptr<App> app_new(settings::StoreHandle store, std::optional<ConsoleOverride> console,
                             AppEnvironment env) {
    return std::make_unique<App>(std::move(store), std::move(console), std::move(env));
}

bool send_engine_command(App& app, host::core::EngineCommand command) {
    if (!app.engine) return false;
    return host::core::send_command(app.engine->commands, std::move(command));
}

void publish_identity(App& app) {
    if (!app.session_password || !app.direct_address) return;
    std::string id(fx::unknown_id);
    if (app.snapshot && app.snapshot->device == ServiceSnapshot::Device::Present && app.snapshot->short_id)
        id = password::format_code(*app.snapshot->short_id);
    app.queue.emplace_back(fx::Identity{std::move(id), *app.session_password, app.direct_address});
}

std::uint8_t compute_service_status(const App& app) {
    if (!app.snapshot) return 1;
    switch (app.snapshot->device) {
        case ServiceSnapshot::Device::Present: return 0;
        case ServiceSnapshot::Device::Failed:
            if (!app.snapshot->last_error) return 1;
            return app.snapshot->last_error->busy_code ? 3 : 2;
        case ServiceSnapshot::Device::Absent: return 1;
    }
    return 1;
}

void app_update(App& app, AppCommand command) {
    std::visit(
        Overloaded{
            [&](cmd::AcceptRequest& c) { send_engine_command(app, ec::Accept{c.permissions}); },
            [&](cmd::AcceptRequestAlt& c) { send_engine_command(app, ec::AcceptViewOnly{c.permissions}); },
            [&](cmd::RefuseRequest&) {
                if (!app.request_pending || !app.engine) return;
                app.request_pending = false;
                send_engine_command(app, ec::Refuse{});
                app.queue.emplace_back(fx::RequestClosed{});
            },
            [&](cmd::AnswerJoin& c) { send_engine_command(app, ec::AnswerJoin{c.answer}); },
            [&](cmd::RefuseJoin&) { send_engine_command(app, ec::RefuseJoin{}); },
            [&](cmd::KickParticipant& c) { send_engine_command(app, ec::Kick{std::move(c.id)}); },
            [&](cmd::GrantControl& c) { send_engine_command(app, ec::GrantControl{std::move(c.id)}); },
            [&](cmd::ReclaimControl&) { send_engine_command(app, ec::ReclaimControl{}); },
            [&](cmd::RefuseControlRequest& c) { send_engine_command(app, ec::DismissControlRequest{std::move(c.id)}); },
            [&](cmd::StopSession&) { send_engine_command(app, ec::StopSession{}); },
            [&](cmd::SetPaused& c) {
                if (!app.current_session || app.current_session->paused == c.paused) return;
                app.current_session->paused = c.paused;
                send_engine_command(app, ec::TogglePause{});
                app.queue.emplace_back(fx::PausedChanged{c.paused});
            },
            [&](cmd::SetLocalControl& c) {
                if (!app.current_session || app.current_session->local_control == c.local) return;
                app.current_session->local_control = c.local;
                send_engine_command(app, ec::SetControlTaken{c.local});
                app.queue.emplace_back(fx::LocalControlChanged{c.local});
            },
            [&](cmd::SetPermission& c) { send_engine_command(app, ec::SetPermission{c.permission, c.granted != 0}); },
            [&](cmd::RegeneratePassword&) { send_engine_command(app, ec::RegeneratePassword{}); },
            [&](cmd::RequestSessionCode&) { request_session_code(app); },
            [&](cmd::RevokeSessionCode&) {
                app.code_asked_at.reset();
                if (app.rendezvous) app.rendezvous->revoke_session_code();
            },
            [&](cmd::CloseResume& c) { send_engine_command(app, ec::ForgetResumable{std::move(c.session)}); },
            [&](cmd::SendChat& c) { send_engine_command(app, ec::SendChat{std::move(c.text)}); },
            [&](cmd::SetTyping& c) { send_engine_command(app, ec::SetTyping{c.typing}); },
            [&](cmd::ChatSeen&) { send_engine_command(app, ec::ChatSeen{}); },
            [&](cmd::AnswerRecording& c) {
                send_engine_command(app, ec::AnswerRecording{static_cast<std::uint8_t>(c.allow ? 1 : 0)});
            },
            [&](cmd::StopRecording&) { send_engine_command(app, ec::StopRecording{}); },
            [&](cmd::EndPrivacy&) { send_engine_command(app, ec::EndPrivacy{}); },
            [&](cmd::ReconnectService&) {
                if (!app.engine) {
                    restart_backend(app);
                    return;
                }
                if (!app.rendezvous) return;
                app.rendezvous->reconnect_now();
                app.queue.emplace_back(fx::ServiceStatus{app.service_status});
                publish_identity(app);
            },
            [&](cmd::OpenProductPage&) { open_address(app, std::string(product_page)); },
            [&](cmd::OpenUrl& c) { open_address(app, c.url); },
            [&](cmd::RequestPermission& c) { send_engine_command(app, ec::RequestLocalFlag{c.kind}); },
            [&](cmd::OpenPermissionSettings& c) { send_engine_command(app, ec::ResetLocalFlag{c.kind}); },
            [&](cmd::RecheckPermissions&) { send_engine_command(app, ec::QueryLocalFlags{}); },
            [&](cmd::RevokeTrusted& c) {
                (void)settings::revoke_trusted_controller(app.settings, c.id);
                app.queue.emplace_back(fx::TrustedRows{trusted_rows(app.settings)});
            },
            [&](cmd::SetPasswordLifetime& c) {
                if (c.lifetime > 2) return;
                const auto lifetime = static_cast<settings::PasswordLifetime>(c.lifetime);
                (void)settings::set_password_lifetime(app.settings, lifetime);
                send_engine_command(app, ec::SetPasswordLifetime{password_lifetime_limit(lifetime)});
            },
            [&](cmd::SetAccessDefaults& c) {
                (void)settings::set_require_approval(app.settings, c.approval);
                for (access::Permission p : access::all_permissions)
                    (void)settings::set_default_permission(app.settings, p, c.permissions.contains(p));
                send_engine_command(app, ec::SetConsentPolicy{static_cast<std::uint8_t>(c.approval ? 1 : 0),
                                                             c.permissions});
                app.queue.emplace_back(fx::AccessDefaults{c.permissions, c.approval});
            },
            [&](cmd::SetAllowExec& c) {
                if (app.environment.checks.is_local_system()) {
                    app.queue.emplace_back(fx::AllowExec{false});
                    return;
                }
                const bool before = allow_exec_shown(app);
                (void)settings::set_allow_exec(app.settings, c.allow);
                const bool after = allow_exec_shown(app);
                app.queue.emplace_back(fx::AllowExec{after});
                // The engine reads the switch only when it starts.
                if (!app.current_session && before != after && !app.request_pending && app.engine)
                    restart_backend(app);
            },
            [&](cmd::SubmitRatings& c) {
                const auto targets = std::exchange(app.rating_targets, {});
                if (app.runtime && app.environment.rating_client) {
                    for (auto& entry : c.ratings) {
                        if (entry.rating < 1 || entry.rating > 5) continue;
                        const auto target = std::find_if(targets.begin(), targets.end(),
                                                         [&](const auto& t) { return t.first == entry.id; });
                        if (target == targets.end()) continue;
                        submit_rating_in_background(*app.runtime, *app.environment.rating_client, target->second,
                                                    entry.rating, std::move(entry.comment));
                    }
                }
                send_engine_command(app, ec::DismissRecap{});
            },
        },
        command);
}

}  // namespace zanur::app

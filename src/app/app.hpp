// App: the one object through which a front end runs the host. It owns the host backend
// (runtime, engine, rendezvous service), turns AppCommands into engine commands, settings
// writes and backend restarts, and folds the engine's host events into UiEffects that the
// front end takes with `pump`. It lives on the front end's thread and is never shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command.hpp"
#include "app/power_watch/power_watch.hpp"
#include "app/backend_config.hpp"
#include "app/rendezvous_service.hpp"
#include "app/service_checks.hpp"
#include "app/ui_effect.hpp"
#include "app/usage.hpp"
#include "common/clock.hpp"
#include "host/engine/engine.hpp"
#include "logic/settings/settings.hpp"
#include "rendezvous/api_client.hpp"

namespace zanur::app {

// What a front end drives: apply one command, take the changes since the last call.
// Destroying it stops the backend.
class AppDriver {
public:
    virtual ~AppDriver() = default;
    virtual void update(AppCommand command) = 0;
    virtual std::vector<UiEffect> pump() = 0;
};

// A started engine: the runtime it runs on (none for an engine that needs none) and its handle.
struct LaunchedEngine {
    std::unique_ptr<Runtime> runtime;
    host::engine::EngineHandle handle;
};

// Builds a runtime, starts the engine on it with `config` and waits for the start; none on
// failure (a runtime already built is released).
using EngineLauncher = std::function<std::optional<LaunchedEngine>(host::context::EngineConfig config)>;

struct StopLimits {
    std::chrono::milliseconds service{3'000};
    std::chrono::milliseconds engine{3'000};
    std::chrono::milliseconds runtime{2'000};
};

// Everything the App reaches outside itself.
struct AppEnvironment {
    EngineLauncher launch_engine;
    RendezvousStarter start_rendezvous;  // empty: no rendezvous service
    std::optional<rendezvous::ApiClient> rating_client;  // none: ratings are not sent
    std::optional<std::string> observer_address;        // the rendezvous service's UDP observer
    app::SystemChecks checks = app::system_checks();
    ClockHandle clock;                                      // Unix time
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    std::shared_ptr<RandomSource> random;                   // for a new host identity
    std::function<BackendEnv()> env;
    std::function<void(const std::string&)> open_url;
    std::function<std::uint8_t()> screen_permission;        // 0 nothing to do, 1 to grant, 2 refused
    std::function<void(std::string_view)> diagnostics;      // one "[zanur] " line on standard error
    ConsoleLanguage language = ConsoleLanguage::French;     // of our own lines on standard error
    // Starts the power watch once per process; empty or none: no power watch.
    std::function<std::shared_ptr<power_watch::PowerWatchState>()> power_watch;
    StopLimits limits;
};

// The home page opened by OpenProductPage.
inline constexpr std::string_view product_page = "https://zanur.example/";

// What the application knows of the session the local user has accepted.
struct CurrentSession {
    std::string label;
    access::PermissionSet permissions;
    bool paused = false;
    bool local_control = false;
};

class App final : public AppDriver {
public:
    App(settings::StoreHandle store, std::optional<ConsoleOverride> console, AppEnvironment env);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void update(AppCommand command) override;
    std::vector<UiEffect> pump() override;

    // The backend's parts; the backend runs exactly when `engine` is present.
    std::unique_ptr<Runtime> runtime;
    std::optional<host::engine::EngineHandle> engine;
    std::shared_ptr<RendezvousService> rendezvous;

    AppEnvironment environment;
    settings::StoreHandle store;
    settings::Settings settings;
    std::optional<ConsoleOverride> console;
    std::vector<std::pair<std::string, std::string>> rating_targets;  // (identifier, ticket)
    std::deque<UiEffect> queue;
    std::optional<std::string> session_password;
    std::optional<std::string> direct_address;
    std::optional<CurrentSession> current_session;
    std::optional<ServiceSnapshot> snapshot;
    std::unordered_map<std::string, std::string> names;
    // A chat record carries the message's id, not its writer: the engine names the writer
    // (`ChatSender`) just before it hands the new message over, so each message id is tied to
    // that writer's key when first seen.
    std::optional<std::string> last_chat_sender;
    std::unordered_map<std::string, std::string> chat_writers;  // message id -> writer's key
    bool request_pending = false;
    std::uint8_t service_status = 1;
    std::uint8_t last_screen_permission = 0;
    bool backend_started_once = false;  // the screen-permission probe answers 0 before
    std::vector<std::string> last_direct_addresses;
    std::shared_ptr<power_watch::PowerWatchState> power;  // none: no power watch
    // When the session code now awaited was asked for; none when no code is awaited.
    std::optional<std::chrono::steady_clock::time_point> code_asked_at;
    // The front end has heard that the online service is busy with the code now awaited.
    bool code_said_busy = false;
};

// How long a session code may take before the request counts as unanswered.
inline constexpr std::chrono::seconds session_code_wait{5};

// The system's environment: the real engine on its own runtime over the X display (or no
// screen without one), no rendezvous service yet, the system clock and randomness.
AppEnvironment system_environment();

// The App's backend half: the command and host-event handlers, and the backend's start and stop.
std::unique_ptr<App> app_new(settings::StoreHandle store, std::optional<ConsoleOverride> console, AppEnvironment env);
void app_update(App& app, AppCommand command);

// Sends when the backend runs; otherwise the command is dropped.
bool send_engine_command(App& app, host::core::EngineCommand command);

// Queues Identity once both the session password and the direct address are known.
void publish_identity(App& app);

// Asks the rendezvous service for a session code when it is online; otherwise
// SessionCodeUnavailable. When the online service gives none within `session_code_wait` (see
// `pump_backend_events`), it is asked again until it does or is no longer online, and
// SessionCodeUnavailable (busy) says so once.
void request_session_code(App& app);

// 1 connecting without a snapshot, 0 with the device enrolled, else 1, 3 or 2 by the error.
std::uint8_t compute_service_status(const App& app);

std::vector<UiEffect> pump_backend_events(App& app);
void handle_host_event(App& app, host::core::HostEvent event);

void start_host_backend(App& app);
void stop_host_backend(App& app);

}  // namespace zanur::app

// The engine configuration the host backend builds at every start, from the settings, the
// console's choices, a few environment variables and the system checks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/context/engine_config.hpp"
#include "logic/access/permission.hpp"
#include "logic/settings/settings.hpp"

namespace zanur::app {

inline constexpr std::string_view software_name = "zanur-support-hx";
inline constexpr std::string_view software_version = "1.0.41";

// The console's choices, which replace the stored defaults.
struct ConsoleOverride {
    access::PermissionSet permissions;  // granted on acceptance
    bool approval = true;       // every request waits for the person at the computer
};

// The environment variables the backend reads at every start (none: absent).
struct BackendEnv {
    std::optional<std::string> local_activity;  // ZANUR_LOCAL_ACTIVITY
    std::optional<std::string> hw444_main;      // ZANUR_HW444_MAIN
    std::optional<std::string> allow_exec;      // ZANUR_ALLOW_EXEC
    std::optional<std::string> files_root;      // ZANUR_FILES_ROOT
    std::optional<std::string> web_root;        // ZANUR_WEB_ROOT
};

BackendEnv read_backend_env();

// Whether controllers may run commands: the setting or ZANUR_ALLOW_EXEC "1", never under the
// system account. What the front ends show and what the engine gets are this one value.
bool command_execution_allowed(bool allow_exec_setting, const BackendEnv& env, bool local_system);

std::optional<std::chrono::milliseconds> password_lifetime_limit(settings::PasswordLifetime lifetime);

struct ConfigInputs {
    std::shared_ptr<const vexo::channel::HostIdentity> identity;
    const settings::Settings* settings = nullptr;
    std::optional<ConsoleOverride> console;
    BackendEnv env;
    bool local_system = false;
    bool power_watch = false;
    std::optional<std::string> observer_address;
};

host::context::EngineConfig build_engine_config(const ConfigInputs& in);

}  // namespace zanur::app

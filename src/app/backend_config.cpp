#include "app/backend_config.hpp"

#include <cstdlib>

#include "host/files/backend.hpp"
#include "logic/audit_log/audit_file_sink.hpp"

namespace zanur::app {

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The host's files: the folder ZANUR_FILES_ROOT names, or every file system. A folder that
// cannot be used leaves the host without files, never with more than the user chose.
std::shared_ptr<const host::files::FileAccess> file_service(const std::optional<std::string>& root) {
    auto backend = root && !root->empty() ? host::files::resolve_root(*root) : host::files::new_async_backend();
    if (!backend) return nullptr;
    auto access = std::make_shared<host::files::FileAccess>();  // the default limits, writes allowed
    access->backend = std::move(backend);
    return access;
}

}  // namespace

BackendEnv read_backend_env() {
    return BackendEnv{env_value("ZANUR_LOCAL_ACTIVITY"), env_value("ZANUR_HW444_MAIN"), env_value("ZANUR_ALLOW_EXEC"),
                      env_value("ZANUR_FILES_ROOT"), env_value("ZANUR_WEB_ROOT")};
}

bool command_execution_allowed(bool allow_exec_setting, const BackendEnv& env, bool local_system) {
    return (allow_exec_setting || env.allow_exec == "1") && !local_system;
}

std::optional<std::chrono::milliseconds> password_lifetime_limit(settings::PasswordLifetime lifetime) {
    switch (lifetime) {
        case settings::PasswordLifetime::FiveMinutes: return std::chrono::milliseconds(300'000);
        case settings::PasswordLifetime::ThirtyMinutes: return std::chrono::milliseconds(1'800'000);
        case settings::PasswordLifetime::PerLaunch: return std::nullopt;
    }
    return std::chrono::milliseconds(1'800'000);
}

host::context::EngineConfig build_engine_config(const ConfigInputs& in) {
    host::context::EngineConfig c = host::context::engine_config::make_default(in.identity);
    const settings::Settings& s = *in.settings;
    c.software_name = software_name;
    c.software_version = software_version;
    c.access.password_lifetime = password_lifetime_limit(s.password_lifetime);
    c.access.default_permission = in.console ? in.console->permissions : s.default_permission;
    c.access.require_approval = in.console ? in.console->approval : s.require_approval;
    c.host_power = in.power_watch;
    c.local_activity.mode =
        in.env.local_activity == "0" ? host::context::LocalActivity::Mode::Off : host::context::LocalActivity::Mode::Default;
    c.hw444_main = in.env.hw444_main == "1";
    c.allow_exec = command_execution_allowed(s.allow_exec, in.env, in.local_system);
    c.file_access = file_service(in.env.files_root);
    c.observer_address = in.observer_address;
    if (auto path = audit_log::default_path()) {
        c.audit_sink_factory = [path = *path]() -> std::unique_ptr<audit_log::AuditSink> {
            return std::make_unique<audit_log::AuditFileSink>(path);
        };
    }
    return c;
}

}  // namespace zanur::app

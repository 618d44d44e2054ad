#include "host/context/engine_config.hpp"

#include "platform/recovery/state_folder.hpp"

#include <algorithm>

namespace zanur::host::context {

namespace engine_config {

EngineConfig make_default(std::shared_ptr<const vexo::channel::HostIdentity> identity) {
    EngineConfig c;
    c.identity = std::move(identity);
    // The folder "zanur_native" of the local application data, where the platform keeps its own records.
    if (auto record = zanur::recovery::state_file_path("virtual-display")) c.state_dir = record->parent_path();
    return c;
}

EngineConfig adjust(EngineConfig config) {
    if (config.fixed_limits_mode) {
        config.access.require_approval = false;
        config.participants = participants::ParticipantsConfig{
            config.participants_extra, 2, Millis{60'000}, Millis{10'000}, Millis{3'000}};
        config.local_activity = LocalActivity{};  // off; a custom probe is released
    }
    if (config.no_files_mode) {
        config.file_access.reset();
        config.allow_exec = false;
        config.cursor = false;
        config.lighten = false;
        config.display_mode_worker = false;
        access::PermissionSet p;
        p.insert(access::Permission::Ai);
        config.default_permissions = p;
    }
    if (config.restrictions) {
        const Restrictions& r = *config.restrictions;
        if (r.denied & deny_files_bit) config.default_permissions.erase(access::Permission::Files);
        if (r.denied & deny_clipboard_bit) config.default_permissions.erase(access::Permission::Clipboard);
        if (config.file_access) {
            auto narrowed = std::make_shared<files::FileAccess>(*config.file_access);
            if (r.max_file_size) narrowed->max_file_size = std::min(narrowed->max_file_size, *r.max_file_size);
            for (const auto& name : r.blocked_extensions) {
                auto& list = narrowed->blocked_extensions;
                if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
            }
            config.file_access = std::move(narrowed);
        }
    }
    return config;
}

}  // namespace engine_config

SessionFlags session_flags(const EngineConfig& config) {
    return {config.default_permissions.contains(access::Permission::Files),
            config.default_permissions.contains(access::Permission::Clipboard),
            config.default_permissions.contains(access::Permission::Ai)};
}

}  // namespace zanur::host::context

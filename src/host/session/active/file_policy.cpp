#include "host/session/active/file_policy.hpp"

#include "host/session/active/active_state.hpp"

namespace zanur::host::session::active {

files::PolicyQuery file_policy_query(const ActiveSession& s) {
    // Own copies of the latest-value receivers: the worker reads them from its thread.
    return [record = s.shared->settings.config.file_access, access = s.access, control = s.control,
            me = s.connection]() -> std::shared_ptr<const files::FileAccess> {
        if (!record) return nullptr;
        const bool allowed =
            access.read([](const context::AccessView& v) { return v.permissions.contains(access::Permission::Files); });
        if (!allowed) return nullptr;
        if (!record->allow_write || !control) return record;
        const bool another_controls =
            control->read([&](const context::ControlView& v) { return context::controlled_by_another(v, me); });
        if (!another_controls) return record;
        auto read_only = std::make_shared<files::FileAccess>(*record);
        read_only->allow_write = false;
        return read_only;
    };
}

}  // namespace zanur::host::session::active

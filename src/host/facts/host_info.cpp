#include "host/facts/host_info.hpp"

#include <unistd.h>

#include <cstdlib>

#include "common/text.hpp"

namespace zanur::host::facts {

std::string system_host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !text::is_utf8(name)) return {};
    return std::string(text::trim_whitespace(name));
}

std::string compute_host_name(const EnvLookup& env, const std::function<std::string()>& system_name) {
    for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
        const auto value = env(var);
        if (!value || !text::is_utf8(*value)) continue;
        const auto trimmed = text::trim_whitespace(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return system_name();
}

const std::string& host_name() {
    static const std::string name = compute_host_name(
        [](const char* var) -> std::optional<std::string> {
            const char* v = std::getenv(var);
            if (!v) return std::nullopt;
            return std::string(v);
        },
        system_host_name);
    return name;
}

}  // namespace zanur::host::facts

// The host machine's name that a session announces to its controller, worked out once per
// process from the environment and a system call (never from a program found on PATH), and kept.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zanur::host::facts {

// The host's name: computed on the first call; concurrent first callers wait for it.
const std::string& host_name();

// The name the system itself gives the machine, trimmed; empty when it has none.
std::string system_host_name();

// How the name is found, with its sources passed in: "COMPUTERNAME", then "HOSTNAME", each
// trimmed of white space and skipped when empty or not UTF-8, then the system's own name.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::string compute_host_name(const EnvLookup& env, const std::function<std::string()>& system_name);

}  // namespace zanur::host::facts

// The checks about the system service that the program entry and the application object make:
// whether an installed service already runs this copy, whether this process runs as the
// machine's system account, and the service's own command line. This system has no service
// manager of that kind, so the defaults answer "no service" and "not the system account";
// each check is a value of its own that tests replace, never inferred from the user id.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zanur::service {

// What `probe_installed_service` reports.
inline constexpr std::uint8_t probe_installed_stopped = 0;
inline constexpr std::uint8_t probe_installed_running = 1;
inline constexpr std::uint8_t probe_undetermined = 2;
inline constexpr std::uint8_t probe_no_service = 4;

struct SystemChecks {
    std::function<std::uint8_t()> probe_installed_service;
    std::function<bool()> is_local_system;
    // The arguments after "--service"; returns the exit code.
    std::function<int(std::span<const std::string>)> dispatch_cli;
};

// The checks of this system: no service runs this copy, never the system account, and a
// service command line that says it is unavailable (exit code 1).
SystemChecks system_checks();

}  // namespace zanur::service

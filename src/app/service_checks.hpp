// The checks about the system service that the program entry and the application object make:
// whether an installed service already runs this copy, whether this process is the host that
// the service started, the service's own command line and its elevated setup. The defaults ask
// the service module (src/service); each check is a value of its own that tests replace.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zanur::app {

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
    // "--service setup" with administrator rights; true when it ended with success.
    std::function<bool()> run_elevated_setup;
};

// The checks of this machine, over its service manager (systemd).
SystemChecks system_checks();

}  // namespace zanur::app

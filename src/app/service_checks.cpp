#include "app/service_checks.hpp"

#include "service/cli.hpp"
#include "service/probe.hpp"

namespace zanur::service {

SystemChecks system_checks() {
    SystemChecks c;
    c.probe_installed_service = [] {
        return static_cast<std::uint8_t>(probe_installed_service(system_service_system(), is_local_system()));
    };
    c.is_local_system = [] { return is_local_system(); };
    c.dispatch_cli = [](std::span<const std::string> args) { return dispatch_cli(args, system_service_system()); };
    c.run_elevated_setup = [] { return run_elevated_setup(system_service_system()); };
    return c;
}

}  // namespace zanur::service

#include "app/service_checks.hpp"

#include "service/cli.hpp"
#include "service/probe.hpp"

namespace zanur::app {

SystemChecks system_checks() {
    SystemChecks c;
    c.probe_installed_service = [] {
        return static_cast<std::uint8_t>(service::probe_installed_service(service::system_service_system(), service::is_local_system()));
    };
    c.is_local_system = [] { return service::is_local_system(); };
    c.dispatch_cli = [](std::span<const std::string> args) { return service::dispatch_cli(args, service::system_service_system()); };
    c.run_elevated_setup = [] { return service::run_elevated_setup(service::system_service_system()); };
    return c;
}

}  // namespace zanur::app

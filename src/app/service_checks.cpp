#include "app/service_checks.hpp"

#include <cstdio>

namespace zanur::service {

SystemChecks system_checks() {
    SystemChecks c;
    c.probe_installed_service = [] { return probe_no_service; };
    c.is_local_system = [] { return false; };
    c.dispatch_cli = [](std::span<const std::string>) {
        std::fputs("[zanur] service : indisponible sur ce système\n", stderr);
        return 1;
    };
    return c;
}

}  // namespace zanur::service

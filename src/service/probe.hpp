// How this executable stands towards the service: whether it is the service's own host, whether
// the service already runs this copy, and the setup started with administrator rights.
#pragma once

#include <cstdint>

#include "service/service_system.hpp"

namespace zanur::service {

enum class ServiceProbe : std::uint8_t {
    installed_stopped = 0,
    installed_running = 1,
    undetermined = 2,
    no_service_for_this_copy = 4,
};

// True for the host the service started (the administrator's process with the service's mark),
// never for another process of the administrator.
bool is_local_system();

ServiceProbe probe_installed_service(const ServiceSystem& system, bool local_system);

// Runs "<this executable> --service setup" through pkexec, which asks for the administrator's
// password; true when it ran and ended with 0. A refused prompt is not logged.
bool run_elevated_setup(const ServiceSystem& system);

}  // namespace zanur::service

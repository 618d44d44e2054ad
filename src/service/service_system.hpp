// Everything the service's commands reach outside themselves, in one record: the folders, the
// service manager, the console sessions, the executable's path, the pauses between retries and
// the control dispatcher. `system_service_system` gives this machine's; tests build their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "service/console_session.hpp"
#include "service/control.hpp"
#include "service/places.hpp"
#include "service/service_manager.hpp"
#include "service/wait_clock.hpp"

namespace zanur::service {

struct ServiceSystem {
    Places places;
    std::shared_ptr<ServiceManager> manager;
    std::shared_ptr<SessionSource> sessions;
    std::shared_ptr<WaitClock> clock;
    std::function<Outcome<std::filesystem::path>()> executable_path;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs the service under its manager until it stops; fails when this process was not
    // started by the manager.
    std::function<Outcome<>(ServiceContext&)> dispatch;
};

ServiceSystem system_service_system();

// The running executable, through /proc/self/exe.
Outcome<std::filesystem::path> own_executable_path();

}  // namespace zanur::service

// The supervisor loop of the service: starts the host in the console session, watches it,
// starts it again after it fails (back-off 1, 2, 4, 8, 16, 30 s) and after console session
// changes, and ends it when the service stops.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "service/child_process.hpp"
#include "service/child_program.hpp"
#include "service/failure.hpp"
#include "service/service_events.hpp"
#include "service/wait_clock.hpp"

namespace zanur::service {

struct SupervisorDeps {
    std::function<Outcome<ChildProcess>(const ChildProgram&)> launch;
    WaitClock* clock = nullptr;
    // One time-stamped line of the service log.
    std::function<void(std::string_view)> log;
};

// The delay after `used`: twice it, at most 30 s (16 is followed by 30).
std::chrono::seconds next_restart_delay(std::chrono::seconds used);

// Runs until the stop event is set (or a wait fails after a normal exit).
void supervise(const ChildProgram& host, ServiceEvents& events, const SupervisorDeps& deps);

// Ends the child: kill, wait up to 2 s, and again every second while it still runs, unless the
// stop event is set. True when the stop event ended the procedure.
bool terminate_child(ChildProcess& child, ServiceEvents& events, const SupervisorDeps& deps);

}  // namespace zanur::service

// The system's notices of shutdown and sleep, from the login manager (logind) on the system
// bus: PrepareForShutdown and PrepareForSleep. A "delay" inhibitor lock, taken while nothing
// is under way, gives the host a moment (500 ms) to warn its technician before the machine
// goes down or to sleep.
#pragma once

#include <chrono>
#include <string>

#include "winsvc/power_notices.hpp"

namespace zanur::service {

struct PowerWatchOptions {
    std::string bus_address;  // empty: the system bus
    int stop_fd = -1;         // readable: the watch ends (-1: it runs for the rest of the process)
    std::chrono::milliseconds hold{500};
};

// Runs on the thread that calls it; returns when the bus cannot be reached or has gone away,
// or when `stop_fd` becomes readable.
void run_power_watch(PowerNotices& notices, const PowerWatchOptions& options);

}  // namespace zanur::service

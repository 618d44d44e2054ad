// The system's notices of shutdown, sleep and log-off, from the login manager (logind) on the
// system bus: PrepareForShutdown, PrepareForSleep and the removal of the watched login session,
// taken only from logind's own bus name. A "delay" inhibitor lock, taken while nothing
// is under way, gives the host a moment (500 ms) to warn its technician before the machine
// goes down or to sleep.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "service/power_notices.hpp"

namespace zanur::service {

struct PowerWatchOptions {
    std::string bus_address;  // empty: the system bus
    int stop_fd = -1;         // readable: the watch ends (-1: it runs for the rest of the process)
    std::chrono::milliseconds hold{500};
    std::string session_id;           // the login session whose end is a log-off (empty: none)
    std::function<void()> on_ready;   // once the announcements are subscribed
};

// Runs on the thread that calls it; returns when the bus cannot be reached or has gone away,
// or when `stop_fd` becomes readable.
void run_power_watch(PowerNotices& notices, const PowerWatchOptions& options);

}  // namespace zanur::service

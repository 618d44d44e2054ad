// The system source of the power watch on this system: logind's announcements on the D-Bus
// system bus (a shutdown or reboot about to happen or called off, a suspend about to happen,
// and the end of this process's own login session), taken only from logind's own bus name.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/power/power_watch.hpp"

namespace zanur::power_watch {

struct LogindOptions {
    std::optional<std::string> bus_address;  // none: the system bus
    std::optional<std::string> session_id;   // this login session (XDG_SESSION_ID); none: no log-off watch
    std::function<void()> on_ready;          // once the announcements are subscribed
};

// Reports the announcements through `slot` until the bus connection ends; returns at once
// when the bus cannot be reached.
void run_logind_source(const CallbackSlot& slot, const LogindOptions& options);

}  // namespace zanur::power_watch

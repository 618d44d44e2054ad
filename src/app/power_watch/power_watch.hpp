// The power watch: the system's announcements of a shutdown, a log-off, a cancelled end of
// session and a suspend, forwarded to the running engine (command 19), which tells every
// connected technician. The announcements come from the service's power watch (logind on this
// system) on the thread "zanur-power".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "host/core/engine_command.hpp"
#include "service/power_notices.hpp"
#include "service/power_watch.hpp"

namespace zanur::power_watch {

using service::PowerEvent;

// The value engine command 19 carries for an event: 2, 4, 5 or 3.
vexo::messages::PowerKind engine_value(PowerEvent event);

// Shared by the application object and the power callback: the sender of the engine that
// currently runs, if any.
struct PowerWatchState {
    std::mutex mutex;
    std::optional<host::core::WeakCommandSender> engine;
};

// A cell filled once: the callback the system source reports through.
class CallbackSlot {
public:
    // False, keeping the first callback, when the cell was already filled.
    bool fill(service::PowerCallback callback);
    // Calls the callback when the cell is filled.
    void report(PowerEvent event) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const service::PowerCallback> callback_;
};

// The process's own cell.
CallbackSlot& process_slot();

// Runs the system source on the calling thread until it ends, reporting through the slot.
using SourceRunner = std::function<void(const CallbackSlot&)>;

// Sends the event's value to the engine held in the state, if any; an engine that has stopped
// loses it.
void forward_event(PowerWatchState& state, PowerEvent event);

// Fills `slot` with a callback around `state` and starts the detached thread "zanur-power"
// running `runner`; false (and no thread) when the slot was already filled.
bool spawn(const std::shared_ptr<PowerWatchState>& state, CallbackSlot& slot, SourceRunner runner);

// The system source: the service's power watch reporting through `slot` until the bus goes.
void run_system_source(const CallbackSlot& slot, const service::PowerWatchOptions& options);

// Creates the state and starts the watch on the process's slot with the system source; none
// when the watch did not start (a second application object in this process).
std::shared_ptr<PowerWatchState> new_state();
std::shared_ptr<PowerWatchState> new_state(CallbackSlot& slot, SourceRunner runner);

// Replaces the engine the notifications go to.
void set_engine_sender(PowerWatchState& state, host::core::WeakCommandSender sender);

}  // namespace zanur::power_watch

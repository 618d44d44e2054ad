#include "app/power_watch/power_watch.hpp"

#include <cstdlib>
#include <thread>

#include "common/thread_name.hpp"
#include "service/power_watch.hpp"

namespace zanur::power_watch {

vexo::messages::PowerKind engine_value(PowerEvent event) {
    using vexo::messages::PowerKind;
    switch (event) {
        case PowerEvent::shutdown_query: return PowerKind::Off;
        case PowerEvent::logoff_query: return PowerKind::Logoff;
        case PowerEvent::end_session_cancelled: return PowerKind::Cancel;
        case PowerEvent::suspend: return PowerKind::Sleep;
    }
    return PowerKind::Off;
}

bool CallbackSlot::fill(service::PowerCallback callback) {
    std::lock_guard lock(mutex_);
    if (callback_) return false;
    callback_ = std::make_shared<const service::PowerCallback>(std::move(callback));
    return true;
}

void CallbackSlot::report(PowerEvent event) const {
    std::shared_ptr<const service::PowerCallback> callback;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
    }
    if (callback) (*callback)(event);
}

CallbackSlot& process_slot() {
    static CallbackSlot slot;
    return slot;
}

void forward_event(PowerWatchState& state, PowerEvent event) {
    std::lock_guard lock(state.mutex);
    if (state.engine)
        (void)host::core::send_command_weak(*state.engine, host::core::command::PowerEvent{engine_value(event)});
}

bool spawn(const std::shared_ptr<PowerWatchState>& state, CallbackSlot& slot, SourceRunner runner) {
    if (!slot.fill([state](PowerEvent event) { forward_event(*state, event); })) return false;
    try {
        std::thread([&slot, runner = std::move(runner)] {
            name_this_thread("zanur-power");
            runner(slot);
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void run_system_source(const CallbackSlot& slot, const service::PowerWatchOptions& options) {
    service::PowerNotices notices([&slot](PowerEvent event) { slot.report(event); });
    service::run_power_watch(notices, options);
}

std::shared_ptr<PowerWatchState> new_state(CallbackSlot& slot, SourceRunner runner) {
    auto state = std::make_shared<PowerWatchState>();
    if (!spawn(state, slot, std::move(runner))) return nullptr;
    return state;
}

std::shared_ptr<PowerWatchState> new_state() {
    service::PowerWatchOptions options;
    if (const char* id = std::getenv("XDG_SESSION_ID")) options.session_id = id;
    return new_state(process_slot(), [options](const CallbackSlot& slot) { run_system_source(slot, options); });
}

void set_engine_sender(PowerWatchState& state, host::core::WeakCommandSender sender) {
    std::lock_guard lock(state.mutex);
    state.engine = std::move(sender);
}

}  // namespace zanur::power_watch

#include "service/control.hpp"

namespace zanur::service {

std::uint32_t control_handler(ServiceContext& context, std::uint32_t control, std::uint32_t event_type) {
    switch (control) {
        case control_stop:
        case control_shutdown:
            context.status->report(ServiceState::stop_pending, 0);
            context.events.stop.set();
            return 0;
        case control_interrogate:
            return 0;
        case control_session_change:
            if (event_type == console_connect || event_type == console_disconnect || event_type == session_logon ||
                event_type == session_logoff)
                context.events.session.set();
            return 0;
        default:
            return call_not_implemented;
    }
}

void service_main(ServiceContext& context) {
    context.status->report(ServiceState::start_pending, 0);
    if (!context.events.stop.valid() || !context.events.session.valid()) {
        context.status->report(ServiceState::stopped, 0);
        return;
    }
    context.status->report(ServiceState::running, accepted_while_running);
    if (context.child) supervise(*context.child, context.events, context.supervisor);
    context.status->report(ServiceState::stopped, 0);
}

}  // namespace zanur::service

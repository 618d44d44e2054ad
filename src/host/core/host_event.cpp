#include "host/core/host_event.hpp"

namespace zanur::host::core {

void emit_event(EventSender& sender, HostEvent event) {
    // A refused event comes back inside the result and is destroyed with it.
    (void)sender.try_send(std::move(event));
}

}  // namespace zanur::host::core

// What the sessions hand to the display-mode, privacy and virtual-display workers: the request,
// the connection it comes from and the sender of the session's reply channel. The workers'
// senders live in the engine's shared record; each is absent while its worker does not run.
#pragma once

#include <optional>
#include <shared_mutex>
#include <vector>

#include "common/blocking_channel.hpp"
#include "common/mpsc.hpp"
#include "host/engine/peer_records.hpp"
#include "vexo/messages/display_msg.hpp"

namespace zanur::host::workers {

struct DisplayWorkerRequest {
    engine::ConnectionId connection = 0;
    vexo::messages::display_msg::DisplayRequest request;  // Restore or Set
    mpsc<vexo::messages::display_msg::DisplayResult>::Sender reply;
};

struct PrivacyWorkerRequest {
    engine::ConnectionId connection = 0;
    vexo::messages::display_msg::PrivacyRequest request;  // Off or On
    mpsc<vexo::messages::display_msg::PrivacyResult>::Sender reply;
};

struct VdisplayWorkerRequest {
    engine::ConnectionId connection = 0;
    vexo::messages::display_msg::VdisplayRequest request;  // Add or Remove
    mpsc<vexo::messages::display_msg::VdisplayResult>::Sender reply;
};

// The current virtual displays as the virtual-display worker describes them.
struct VirtualDisplayList {
    mutable std::shared_mutex lock;
    std::vector<vexo::messages::display_msg::VdisplayInfo> displays;
    std::vector<vexo::messages::display_msg::VdisplayInfo> copy() const {
        std::shared_lock g(lock);
        return displays;
    }
};

struct WorkerSenders {
    std::optional<blocking_channel<DisplayWorkerRequest>::Sender> display_mode;
    std::optional<blocking_channel<PrivacyWorkerRequest>::Sender> privacy;
    std::optional<blocking_channel<VdisplayWorkerRequest>::Sender> virtual_display;
    std::shared_ptr<VirtualDisplayList> virtual_displays;  // none without the virtual-display worker
};

}  // namespace zanur::host::workers

// What the sessions and the engine hand to the display-mode, privacy and virtual-display
// workers: a session's request with the connection it comes from and the sender of the
// session's reply channel, the end of a session, and the stop at shutdown. The workers' senders
// live in the engine's shared record; each is absent while its worker does not run.
#pragma once

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "common/blocking_channel.hpp"
#include "common/mpsc.hpp"
#include "common/watch.hpp"
#include "host/core/peer_records.hpp"
#include "vexo/messages/display_msg.hpp"

namespace zanur::host::workers {

struct DisplayWorkerRequest {
    core::ConnectionId connection = 0;
    vexo::messages::display_msg::DisplayRequest request;  // Restore or Set
    mpsc<vexo::messages::display_msg::DisplayResult>::Sender reply;
};

struct PrivacyWorkerRequest {
    core::ConnectionId connection = 0;
    vexo::messages::display_msg::PrivacyRequest request;  // Off or On
    mpsc<vexo::messages::display_msg::PrivacyResult>::Sender reply;
};

struct VdisplayWorkerRequest {
    core::ConnectionId connection = 0;
    vexo::messages::display_msg::VdisplayRequest request;  // Add or Remove
    mpsc<vexo::messages::display_msg::VdisplayResult>::Sender reply;
};

// The engine's messages to the workers.
struct SessionEnded {
    core::ConnectionId connection = 0;
};
struct StopWorker {};
// The local user ended the privacy screen from the window or the console.
struct LocalPrivacyStop {};
// A controller attached: add a screen when the host has none; `done` is called once with
// whether one was added.
struct EnsureScreen {
    core::ConnectionId connection = 0;
    std::function<void(bool)> done;
};

using DisplayModeMessage = std::variant<DisplayWorkerRequest, SessionEnded, StopWorker>;
using PrivacyMessage = std::variant<PrivacyWorkerRequest, SessionEnded, LocalPrivacyStop, StopWorker>;
using VirtualDisplayMessage = std::variant<VdisplayWorkerRequest, EnsureScreen, SessionEnded, StopWorker>;

using VirtualDisplays = std::vector<vexo::messages::display_msg::VdisplayInfo>;

struct WorkerSenders {
    std::optional<blocking_channel<DisplayModeMessage>::Sender> display_mode;
    std::optional<blocking_channel<PrivacyMessage>::Sender> privacy;
    std::optional<blocking_channel<VirtualDisplayMessage>::Sender> virtual_display;
    // The virtual-display worker's current list; none without that worker.
    std::optional<watch<VirtualDisplays>::Receiver> virtual_displays;
};

}  // namespace zanur::host::workers

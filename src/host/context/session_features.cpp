#include "host/context/session_features.hpp"

namespace zanur::host::context {

FeatureSwitches feature_switches(const EngineConfig& config) {
    FeatureSwitches f;
    f.exec = config.allow_exec;
    f.host_power = config.host_power;
    f.view_only = config.view_only;
    f.webrtc = config.webrtc;
    // Sound is offered once the engine holds the platform's sound devices (see engine::run).
    f.system_sound = false;
    f.microphone = false;
    return f;
}

bool controlled_by_another(const ControlView& view, core::ConnectionId connection) {
    return view.exclusive && view.controller != connection;
}

bool input_allowed(const ControlView& view, core::ConnectionId connection, std::chrono::steady_clock::time_point now) {
    if (controlled_by_another(view, connection)) return false;
    return !view.exclusive || !view.pause_end || now >= *view.pause_end;
}

}  // namespace zanur::host::context

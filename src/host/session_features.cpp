#include "host/session_features.hpp"

namespace zanur::engine {

FeatureSwitches feature_switches(const EngineConfig& config) {
    FeatureSwitches f;
    f.exec = config.allow_exec;
    f.host_power = config.host_power;
    f.view_only = config.view_only;
    f.webrtc = config.webrtc;
    return f;
}

bool input_allowed(const ControlView& view, ConnectionId connection, std::chrono::steady_clock::time_point now) {
    if (!view.exclusive) return true;
    if (view.controller != connection) return false;
    return !view.pause_end || now >= *view.pause_end;
}

}  // namespace zanur::engine

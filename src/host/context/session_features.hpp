// What the engine shares with its sessions about the features they may offer: the switches
// named after the capabilities they enable, the control view that says who may drive the
// host, and the host clipboard behind its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/guarded.hpp"
#include "host/context/engine_config.hpp"
#include "host/core/peer_records.hpp"
#include "platform/clipboard/clipboard.hpp"

namespace zanur::host::context {

// Switches a session reads when it announces itself and when a request arrives; each is named
// after the capability it enables.
struct FeatureSwitches {
    bool tiles = true;          // "frame-z"
    bool frame_t = true;        // "frame-t"
    bool quic_images = true;    // "quic-images"
    bool frame_time = true;     // "frame-time"
    bool privacy = true;        // "host-privacy"
    bool exec = false;          // "exec"
    bool system_sound = true;   // "frame-audio"
    bool microphone = true;     // "mic-uplink", "mic-opus"
    bool chat = true;           // "chat"
    bool rating = true;         // "rating"
    bool sas = true;            // "sas"
    bool session_record = true; // "session-record"
    bool host_power = false;    // "host-power"
    bool view_only = false;     // "view-only"
    bool webrtc = true;         // "webrtc"
    bool input_ext = false;     // "input-ext", from the platform's input facility
    bool input_block = false;   // "input-block"
    bool input_draw = false;    // "input-draw"
    bool ctrl_alt_del = false;  // "ctrl-alt-del"
};

// The switches the configuration decides.
FeatureSwitches feature_switches(const EngineConfig& config);

// Who may drive the host: the participant holding control, the end of the local-activity
// pause, and whether control is reserved to one controller at all.
struct ControlView {
    std::optional<core::ConnectionId> controller;
    std::optional<std::chrono::steady_clock::time_point> pause_end;
    bool exclusive = false;
    bool operator==(const ControlView&) const = default;
};

// Input and clipboard gate: open unless control is exclusive; then only for the controller
// holding it, and only once the local-activity pause is over.
bool input_allowed(const ControlView& view, core::ConnectionId connection, std::chrono::steady_clock::time_point now);

// Another participant than `connection` holds control reserved to one.
bool controlled_by_another(const ControlView& view, core::ConnectionId connection);

// The host clipboard, shared by every session and used only under its lock; it may hold none.
using SharedClipboard = guarded<std::unique_ptr<clipboard::Clipboard>>;

}  // namespace zanur::host::context

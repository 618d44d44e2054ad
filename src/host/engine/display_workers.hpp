// What the engine sends the display-mode, privacy and virtual-display workers: the end of a
// connection, the screen a fresh session may need, and the local end of the privacy screen.
#pragma once

#include "host/engine/engine.hpp"

namespace zanur::host::engine {

// Every worker undoes what the connection's session holds.
void tell_display_workers_ended(EngineState& state, core::ConnectionId connection);

// With the virtual-display worker, holds the capture for `connection` until the worker has
// made sure a screen exists (it posts CaptureHoldReleased then).
void hold_capture_for_screen(EngineState& state, core::ConnectionId connection);

// The local user ends the privacy screen (engine command EndPrivacy).
void end_privacy_locally(EngineState& state);

// A display mode asked for on the host itself (engine command SetDisplayMode): provisional,
// put back after 10 s unless kept; refused while a controller's mode is in force.
void set_local_display_mode(EngineState& state, std::uint32_t width, std::uint32_t height, std::uint32_t refresh);
// KeepDisplayMode: the mode in use stays; the one from before the first change is still put
// back when the session closes.
void keep_local_display_mode(EngineState& state);
// On the tick: the automatic revert, then the flag that keeps controllers' changes out.
void revert_local_display_mode_if_due(EngineState& state);
// When the session closes and at shutdown: the mode from before the first change comes back.
void restore_local_display_mode(EngineState& state);

}  // namespace zanur::host::engine

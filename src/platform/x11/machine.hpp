// The X11 backend's objects beyond capture and input: display modes, and the desktop's
// sound, idle time and settings as they are added.
#pragma once

#include "platform/backend.hpp"

#include <memory>

namespace zanur::x11 {

// Nothing when the display cannot be opened.
std::unique_ptr<display::DisplayModeControl> new_display_mode(const platform::BackendOptions& options);
std::unique_ptr<input::IdleProbe> new_idle_probe(const platform::BackendOptions& options);
// No switch is offered on a bare X display; recovery of a left-over state file still runs.
std::unique_ptr<display::Lightener> new_lightener();
// Without a virtual display driver: nothing can be added; the active RandR outputs are counted.
std::unique_ptr<display::VirtualDisplayControl> new_virtual_display(const platform::BackendOptions& options);

}  // namespace zanur::x11

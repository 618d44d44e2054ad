// The X11 backend's objects beyond capture and input: display modes, and the desktop's
// sound, idle time and settings as they are added.
#pragma once

#include "platform/backend.hpp"

#include <memory>

namespace zanur::x11 {

// Nothing when the display cannot be opened.
std::unique_ptr<platform::DisplayModeControl> new_display_mode(const platform::BackendOptions& options);
std::unique_ptr<platform::IdleProbe> new_idle_probe(const platform::BackendOptions& options);

}  // namespace zanur::x11

// One platform display-mode control shared by the display-mode worker (a controller's changes)
// and the engine's display-mode guard (changes asked for on the host itself), each call under
// one lock.
#pragma once

#include <memory>
#include <mutex>

#include "logic/display_mode/display_mode_guard.hpp"
#include "platform/display/modes.hpp"

namespace zanur::host::workers {

struct SharedDisplayModes {
    explicit SharedDisplayModes(std::unique_ptr<zanur::display::DisplayModeControl> c) : control(std::move(c)) {}
    std::mutex lock;
    std::unique_ptr<zanur::display::DisplayModeControl> control;
};

// The worker's handle on the shared control.
std::unique_ptr<zanur::display::DisplayModeControl> worker_display_modes(std::shared_ptr<SharedDisplayModes> shared);

// The guard's view: the first screen's current mode (refresh rounded to whole hertz), and a
// switch of that screen to a size.
std::shared_ptr<display_mode::DisplayModeInterface> guard_display_modes(std::shared_ptr<SharedDisplayModes> shared);

}  // namespace zanur::host::workers

// The effect runner: what each effect of the window's reducer does, on the main thread.
#pragma once

#include "app/ui/effect.hpp"
#include "app/window/window_program.hpp"

namespace zanur::gui {

// Set by a restart after an update; read by the entry once the window loop has ended.
void run_update_action(main::WindowState& state, ui::UiEffect effect, main::WindowOps& ops);

}  // namespace zanur::gui

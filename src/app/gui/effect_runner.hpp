// The effect runner: what each effect of the window's reducer does, on the main thread.
#pragma once

#include "app/ui/effect.hpp"
#include "app/window_program/window_program.hpp"

namespace zanur::gui {

// Set by a restart after an update; read by the entry once the window loop has ended.
void run_update_action(window_program::WindowState& state, ui::UiEffect effect, window_program::WindowOps& ops);

}  // namespace zanur::gui

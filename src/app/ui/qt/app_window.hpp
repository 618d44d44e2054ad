// The window of the program on Qt: starts the window program on the main thread, draws the
// main view, turns the pointer, the keyboard and the timers into interface messages and does
// what the window program asks of the window (drag, minimise, dock placement, clipboard).
#pragma once

#include "app/entry.hpp"
#include "app/update_check/source.hpp"

namespace zanur::ui::qt {

// `updates` is where the window's update checks and installations go.
app::WindowResult run_window(const app::BootOptions& options, update_check::UpdateSource updates);

}  // namespace zanur::ui::qt

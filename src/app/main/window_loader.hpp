// Loads the window module that travels inside the program and runs the window from it: only a
// program that shows its window maps the toolkit.
#pragma once

#include "app/entry.hpp"

namespace zanur::main {

// The window's outcome, or a failure naming why the module could not be loaded.
app::WindowResult run_window_module(const app::BootOptions& options);

}  // namespace zanur::main

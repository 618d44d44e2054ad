// The window module's one entry, looked up by name when the program loads the module: runs the
// window with the program's built-in update source.
#pragma once

#include "app/entry.hpp"

// The name the program looks the entry up by.
inline constexpr const char* zanur_window_entry_name = "zanur_run_window";

extern "C" void zanur_run_window(const zanur::app::BootOptions* options, zanur::app::WindowResult* result);
using ZanurRunWindow = void (*)(const zanur::app::BootOptions*, zanur::app::WindowResult*);

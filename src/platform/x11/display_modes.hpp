// Display modes of X screens through RandR: outputs are the screens' devices, and the mode an
// output had before our first change is kept on the root window so that a later process can
// put it back after a crash.
#pragma once

#include "platform/display/modes.hpp"
#include "platform/x11/connection.hpp"

#include <memory>

namespace zanur::x11 {

std::unique_ptr<display::DisplayModeSystem> new_display_mode_system(std::unique_ptr<Connection> connection);

// The root-window property that keeps an output's mode from before our changes.
std::string stored_mode_property(const std::string& output_name);

}  // namespace zanur::x11

// The simulated machine's display settings: each screen's mode list, current and stored
// modes, scripted refusals, and a log of every change request as the system would get it.
#pragma once

#include "platform/display/modes.hpp"
#include "platform/sim/desktop.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zanur::sim {

struct SimScreenModes {
    std::vector<display::ModeRecord> modes;  // in the system's order, repeats allowed
    display::ModeRecord current;
    display::ModeRecord stored;  // what a reset puts back
    bool unreadable = false;      // current settings cannot be read
    std::int32_t test_result = 0;
    std::int32_t change_result = 0;
};

struct SimModeChange {
    std::string device;
    display::ModeRecord mode;
    std::uint32_t fields = 0;
    bool test_only = false;
};

struct SimDisplaySettings {
    std::mutex lock;
    std::map<std::string, SimScreenModes> screens;  // by device name
    std::vector<SimModeChange> changes;
    std::vector<std::string> resets;
};

// Reads the screen order (primary first) from the desktop and the modes from `settings`.
std::unique_ptr<display::DisplayModeSystem> new_display_mode_system(std::shared_ptr<SimDesktop> desktop,
                                                                     std::shared_ptr<SimDisplaySettings> settings);

}  // namespace zanur::sim

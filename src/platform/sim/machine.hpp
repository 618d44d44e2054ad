// The simulated machine beside the desktop: display settings and the folder of state files
// (more simulated systems join it as the platform objects that use them appear).
#pragma once

#include "platform/sim/activity.hpp"
#include "platform/sim/desktop_look.hpp"
#include "platform/sim/display_settings.hpp"
#include "platform/sim/sound.hpp"
#include "platform/sim/virtual_displays.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace zanur::sim {

struct SimMachine {
    SimMachine();
    // Where state files go; nothing: no state is kept. Starts as the environment's folder.
    std::optional<std::filesystem::path> state_folder;
    std::shared_ptr<SimDisplaySettings> display = std::make_shared<SimDisplaySettings>();
    std::shared_ptr<SimSound> sound = std::make_shared<SimSound>();
    std::shared_ptr<SimActivity> activity = std::make_shared<SimActivity>();
    std::shared_ptr<SimDesktopLook> look = std::make_shared<SimDesktopLook>();
    std::shared_ptr<SimVirtualDisplays> virtual_displays = std::make_shared<SimVirtualDisplays>();

    std::optional<std::filesystem::path> state_file(const char* name) const {
        if (!state_folder) return std::nullopt;
        return *state_folder / name;
    }
};

}  // namespace zanur::sim

// The simulated virtual display driver and display layout: the driver answers the four control
// codes with their records and logs every request byte for byte; the layout shows the monitors
// the driver added and records what is applied to it.
#pragma once

#include "platform/display/virtual_display.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace zanur::sim {

struct SimDriverRequest {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
};

struct SimVirtualDisplays {
    std::mutex lock;
    bool installed = true;
    std::uint32_t version = 1, ready = 1;
    std::uint32_t luid_low = 0x5A00;
    std::int32_t luid_high = 0;
    std::uint32_t next_id = 1, next_target = 0x100;
    bool targets_appear = true;  // added monitors show up in the layout
    std::optional<std::string> add_failure, remove_failure;
    std::vector<SimDriverRequest> requests;
    std::map<std::uint32_t, std::uint32_t> targets;  // display id -> target id
    std::uint32_t opens = 0;

    display::Layout layout;    // the active layout
    display::Layout database;  // the layout the system keeps (physical monitors)
    bool layout_unreadable = false;
    std::int32_t apply_result = 0;
    std::vector<display::Layout> applied;
    std::uint32_t database_restores = 0;
};

display::Platform virtual_display_platform(std::shared_ptr<SimVirtualDisplays> sim);

}  // namespace zanur::sim

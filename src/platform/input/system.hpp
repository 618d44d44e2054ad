// InputSystem: what the injector needs of a desktop system (monitors, the input queue,
// the keyboard layout and a few system actions); one implementation per backend.
#pragma once

#include "platform/input/input_injector.hpp"
#include "platform/input/records.hpp"
#include "platform/input/keyboard_layout.hpp"
#include "platform/display/screens.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zanur::input {

// The bounding box of all monitors, in desktop pixels.
struct VirtualScreen {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Outcome of a system action: done, failed (or not available), or impossible on this system.
enum class ActionOutcome : std::uint8_t { Done, Failed, Unsupported };

class InputSystem {
public:
    virtual ~InputSystem() = default;

    virtual std::vector<display::MonitorRecord> monitors() = 0;  // primary first
    virtual VirtualScreen virtual_screen() = 0;
    // Moves the calling thread to the desktop that receives input; true when it moved.
    virtual bool switch_to_input_desktop() = 0;
    // Queues the records in one call; answers how many the system took.
    virtual std::uint32_t send_input(std::span<const InputRecord> records) = 0;
    virtual KeyboardLayout& keyboard() = 0;

    virtual bool runs_as_local_system() = 0;
    // The machine policy that lets a service generate the secure attention sequence.
    virtual bool sas_policy_open() = 0;
    virtual std::optional<std::uint32_t> sas_policy_read() = 0;
    virtual bool sas_policy_write(std::optional<std::uint32_t> value) = 0;  // nothing: remove the value
    virtual void sas_policy_close() = 0;
    virtual ActionOutcome send_sas() = 0;
    virtual ActionOutcome open_control_panel() = 0;
    virtual ActionOutcome lock_workstation() = 0;

    virtual std::unique_ptr<TextFocusProbe> new_text_focus_probe() = 0;
};

}  // namespace zanur::input

#include "platform/x11/machine.hpp"

#include "platform/x11/display_modes.hpp"

namespace zanur::x11 {

std::unique_ptr<display::DisplayModeControl> new_display_mode(const platform::BackendOptions& options) {
    auto c = Connection::open(options.display);
    if (!c) return nullptr;
    return display::new_display_mode_control(new_display_mode_system(std::move(c)),
                                              display::display_mode_state_path());
}

}  // namespace zanur::x11

#include "platform/x11/machine.hpp"

#include "platform/x11/display_modes.hpp"

namespace zanur::x11 {

std::unique_ptr<platform::DisplayModeControl> new_display_mode(const platform::BackendOptions& options) {
    auto c = Connection::open(options.display);
    if (!c) return nullptr;
    return platform::new_display_mode_control(new_display_mode_system(std::move(c)),
                                              platform::display_mode_state_path());
}

}  // namespace zanur::x11

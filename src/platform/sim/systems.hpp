// The sim backend's systems: the desktop, input and focus answers of a SimDesktop.
#pragma once

#include "platform/input/desktop.hpp"
#include "platform/input/system.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/input/text_focus.hpp"

#include <memory>

namespace zanur::sim {

std::shared_ptr<input::DesktopSystem> new_desktop_system(std::shared_ptr<SimDesktop> desktop);
std::shared_ptr<input::FocusSystem> new_focus_system(std::shared_ptr<SimDesktop> desktop);
std::shared_ptr<input::InputSystem> new_input_system(std::shared_ptr<SimDesktop> desktop);

}  // namespace zanur::sim

#include "platform/capture/system.hpp"
#include "platform/capture/cursor_tracker.hpp"

namespace zanur::sim {

std::shared_ptr<capture::CaptureSystem> new_capture_system(std::shared_ptr<SimDesktop> desktop);
std::shared_ptr<capture::CursorSystem> new_cursor_system(std::shared_ptr<SimDesktop> desktop);

}  // namespace zanur::sim

// The X11 backend's systems over their own display connections.
#pragma once

#include "platform/capture/system.hpp"
#include "platform/capture/cursor_tracker.hpp"
#include "platform/input/system.hpp"
#include "platform/x11/connection.hpp"

#include <memory>

namespace zanur::x11 {

std::shared_ptr<capture::CaptureSystem> new_capture_system(std::unique_ptr<Connection> connection);
std::shared_ptr<capture::CursorSystem> new_cursor_system(std::unique_ptr<Connection> connection);
std::shared_ptr<input::InputSystem> new_input_system(std::unique_ptr<Connection> connection,
                                                     bool runs_as_local_system);

}  // namespace zanur::x11

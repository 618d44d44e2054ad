#include "platform/sim/backend.hpp"

#include "platform/capture/engine.hpp"
#include "platform/capture/cursor_tracker.hpp"
#include "platform/input/injector.hpp"
#include "platform/sim/systems.hpp"

namespace zanur::sim {

std::unique_ptr<capture::Capturer> SimBackend::new_capturer() {
    return capture::new_capture_engine(new_capture_system(desktop_));
}

std::unique_ptr<capture::CursorSource> SimBackend::new_cursor_source() {
    return capture::new_cursor_tracker(new_cursor_system(desktop_));
}

std::unique_ptr<input::InputInjector> SimBackend::new_injector() {
    return std::make_unique<input::Injector>(new_input_system(desktop_));
}

std::shared_ptr<platform::Backend> open_sim_backend(std::shared_ptr<SimDesktop> desktop) {
    return std::make_shared<SimBackend>(std::move(desktop));
}

}  // namespace zanur::sim

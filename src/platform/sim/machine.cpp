#include "platform/sim/machine.hpp"

#include "platform/sim/backend.hpp"
#include "platform/recovery/state_folder.hpp"

namespace zanur::sim {

SimMachine::SimMachine() {
    if (auto p = recovery::state_file_path("x")) state_folder = p->parent_path();
}

std::unique_ptr<display::DisplayModeControl> SimBackend::new_display_mode() {
    return display::new_display_mode_control(new_display_mode_system(desktop_, machine_->display),
                                              machine_->state_file("display-mode.state"));
}

Result<std::unique_ptr<audio::AudioOutput>, platform::PlatformError> SimBackend::start_audio_output() {
    return audio::AudioOutput::start(output_system_factory(machine_->sound));
}

Result<std::unique_ptr<audio::SoundCapture>, platform::PlatformError> SimBackend::start_sound_capture() {
    return audio::SoundCapture::start(capture_system_factory(machine_->sound));
}

std::unique_ptr<input::IdleProbe> SimBackend::new_idle_probe() { return sim::new_idle_probe(machine_->activity); }

std::unique_ptr<display::Lightener> SimBackend::new_lightener() {
    return display::new_lightener(new_desktop_look(machine_->look), machine_->state_file("host-lighten.state"));
}

std::unique_ptr<display::VirtualDisplayControl> SimBackend::new_virtual_display() {
    return display::new_virtual_display(virtual_display_platform(machine_->virtual_displays));
}

}  // namespace zanur::sim

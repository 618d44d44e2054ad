#include "platform/sim/machine.hpp"

#include "platform/sim/backend.hpp"
#include "platform/recovery/state_folder.hpp"

namespace zanur::sim {

SimMachine::SimMachine() {
    if (auto p = platform::state_file_path("x")) state_folder = p->parent_path();
}

std::unique_ptr<platform::DisplayModeControl> SimBackend::new_display_mode() {
    return platform::new_display_mode_control(new_display_mode_system(desktop_, machine_->display),
                                              machine_->state_file("display-mode.state"));
}

Result<std::unique_ptr<audio::AudioOutput>, platform::PlatformError> SimBackend::start_audio_output() {
    return audio::AudioOutput::start(output_system_factory(machine_->sound));
}

Result<std::unique_ptr<audio::SoundCapture>, platform::PlatformError> SimBackend::start_sound_capture() {
    return audio::SoundCapture::start(capture_system_factory(machine_->sound));
}

std::unique_ptr<platform::IdleProbe> SimBackend::new_idle_probe() { return sim::new_idle_probe(machine_->activity); }

std::unique_ptr<lighten::Lightener> SimBackend::new_lightener() {
    return lighten::new_lightener(new_desktop_look(machine_->look), machine_->state_file("host-lighten.state"));
}

std::unique_ptr<virtual_display::VirtualDisplayControl> SimBackend::new_virtual_display() {
    return virtual_display::new_virtual_display(virtual_display_platform(machine_->virtual_displays));
}

}  // namespace zanur::sim

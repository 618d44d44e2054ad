#include "platform/sim/sim_machine.hpp"

#include "platform/sim/sim_backend.hpp"
#include "platform/state_folder.hpp"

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

}  // namespace zanur::sim

#include "platform/sim/sim_backend.hpp"

#include "platform/injector.hpp"
#include "platform/sim/sim_systems.hpp"

namespace zanur::sim {

std::unique_ptr<input::InputInjector> SimBackend::new_injector() {
    return std::make_unique<input::Injector>(new_input_system(desktop_));
}

}  // namespace zanur::sim

#include "host/input/release.hpp"

namespace zanur::host::input {

void release_pressed(InputContext& context) {
    std::lock_guard g(context.input_lock);
    if (context.injector) context.injector->release_all();
    std::lock_guard a(context.activity_lock);
    context.last_injected = std::chrono::steady_clock::now();
}

void set_suspended(InputContext& context, bool suspended) {
    context.suspended.store(suspended);
    if (suspended) release_pressed(context);
}

}  // namespace zanur::host::input

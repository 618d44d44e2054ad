// The simulated desktop's time since its last input, set by tests.
#pragma once

#include "platform/input/local_activity.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace zanur::sim {

struct SimActivity {
    std::mutex lock;
    std::optional<input::IdleTime> idle;
};

std::unique_ptr<input::IdleProbe> new_idle_probe(std::shared_ptr<SimActivity> activity);

}  // namespace zanur::sim

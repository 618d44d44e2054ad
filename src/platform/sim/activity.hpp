// The simulated desktop's time since its last input, set by tests.
#pragma once

#include "platform/input/local_activity.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace zanur::sim {

struct SimActivity {
    std::mutex lock;
    std::optional<platform::IdleTime> idle;
};

std::unique_ptr<platform::IdleProbe> new_idle_probe(std::shared_ptr<SimActivity> activity);

}  // namespace zanur::sim

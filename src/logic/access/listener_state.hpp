// The state of the direct-connect listener, as the address display and the shell read it.
#pragma once

#include <cstdint>

namespace zanur::access {

enum class ListenerState : std::uint8_t {
    Starting = 0,
    Listening = 1,
    Failed = 2,
    Absent = 3,  // the host runs without a direct listener
};

}  // namespace zanur::access

// How a session's active phase ended: the end reason, and the goodbye code it sends (255: none).
#pragma once

#include <cstdint>

#include "host/engine/end_reasons.hpp"

namespace zanur::host::session {

struct ActiveEnd {
    std::uint8_t reason = static_cast<std::uint8_t>(engine::SessionEndReason::StoppedOnHost);
    std::uint8_t goodbye = 255;
};

struct ActiveContext;

}  // namespace zanur::host::session

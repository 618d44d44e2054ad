// How a session's active phase ended: the end reason, and the goodbye code it sends, if any.
#pragma once

#include <cstdint>
#include <optional>

#include "host/engine/end_reasons.hpp"

namespace zanur::host::session {

struct ActiveEnd {
    engine::SessionEndReason reason = engine::SessionEndReason::StoppedOnHost;
    std::optional<engine::GoodbyeCode> goodbye;
};

struct ActiveContext;

}  // namespace zanur::host::session

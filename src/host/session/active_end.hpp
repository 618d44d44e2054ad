// How a session's active phase ended: the end reason, and the goodbye code it sends, if any.
#pragma once

#include <cstdint>
#include <optional>

#include "host/core/end_reasons.hpp"

namespace zanur::host::session {

struct ActiveEnd {
    core::SessionEndReason reason = core::SessionEndReason::StoppedOnHost;
    std::optional<core::GoodbyeCode> goodbye;
};

struct ActiveContext;

}  // namespace zanur::host::session

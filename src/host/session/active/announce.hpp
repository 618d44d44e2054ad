// The first step of the active phase: the capability list built from the engine's switches
// and the session's own state, the host session description queued as the first message, and
// the timers the select loop starts with.
#pragma once

#include <string>
#include <vector>

#include "host/session/active/active_state.hpp"

namespace zanur::host::session::active {

// The capability names in their fixed order, each only when its condition holds now.
std::vector<std::string> host_capabilities(const ActiveSession& s);

// Queues the session description and arms the loop's timers; false when the description
// cannot be encoded (the session then ends with "erreur de protocole ou d'E/S").
bool announce(ActiveSession& s, Instant now);

}  // namespace zanur::host::session::active

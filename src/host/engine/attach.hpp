// The engine's attach decisions: a new controller's request (a fresh session, a joiner, the
// request the local user answers, or one parked while the same controller reconnects), the
// resume of a cut session, and the end of a connection with what it leaves resumable.
#pragma once

#include <cstdint>
#include <optional>

#include "host/engine/engine.hpp"

namespace zanur::host::engine {

// Milliseconds since the engine started (the clock of LastActivity cells).
std::uint64_t engine_clock_ms(const HostContext& shared);

// Parks the request while the same controller's old connection is still registered, else
// decides at once.
void attach_request(EngineState& state, AttachRequest request);
// The old connection of the same controller when the request reconnects it.
std::optional<ConnectionId> same_controller_reconnect(const EngineState& state, const AttachRequest& request);
// The decision: answered, queued as a join request, or left pending for the local user.
// `same_controller`: a further connection of the controller of the running session.
void attach_now(EngineState& state, AttachRequest request, bool same_controller = false);
// Parked requests: attached beside a live old connection, replacing a silent one, or kept
// (a timer posts AttachRecheck every 200 ms while any is kept).
void recheck_parked(EngineState& state);

// A controller presenting its resume key and generation.
void resume_request(EngineState& state, const Key32& key, std::uint64_t generation, AttachRequest request);

// The end of a connection; `origin` 1 before its session became active, 2 after, 0 the
// session task's own last word.
void connection_ended(EngineState& state, ConnectionId connection, std::uint8_t reason, peer_record::EndOrigin origin);

}  // namespace zanur::host::engine

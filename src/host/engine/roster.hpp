// What the engine does around the session's roster: the messages to the participants'
// sessions, the roster view for the window, control changes (with the release of held
// input), removals and the local user's control operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/engine/engine.hpp"

namespace zanur::host::engine {

// A participant id read as a connection id: one leading "+" allowed, nothing else but digits.
std::optional<core::ConnectionId> parse_participant_id(std::string_view text);

std::optional<core::ConnectionId> controller_id(const EngineState& state);
bool is_participant(const EngineState& state, core::ConnectionId connection);
// Whether every place of the roster is taken or promised. A session told it is in holds its
// place from that answer until it becomes active or ends, so that a caller who comes between the
// two hears busy in its own answer instead of being let in and then sent away.
bool roster_full(const EngineState& state);

// A message to one live session; a session that has gone is skipped.
void send_to(EngineState& state, core::ConnectionId connection, core::EngineToPeer message);

// Participants messages to sessions; a session that has gone is skipped.
void send_to_session(EngineState& state, core::ConnectionId connection, vexo::messages::ParticipantsMessage message);
void notify_controller(EngineState& state, vexo::messages::ParticipantsMessage message,
                       std::optional<core::ConnectionId> excluded);
void notify_participants(EngineState& state, const vexo::messages::ParticipantsMessage& message);

// Publishes the controller to the sessions, each participant's own roster view to its
// session, and the roster to the window (RosterChanged).
void publish_roster(EngineState& state);
// After an operation that may have moved control: held keys and buttons are released when
// the controller changed, then the roster is published.
void control_changed(EngineState& state, std::optional<core::ConnectionId> old_controller);
void control_request_withdrawn(EngineState& state, const std::string& id);
// A participant has gone; the last one leaving ends the session with `reason`.
void participant_left(EngineState& state, const std::string& id, const std::string& name,
                      std::optional<core::ConnectionId> old_controller, core::SessionEndReason reason);
// Removes a participant on behalf of `actor` ("host" is the local user).
void kick(EngineState& state, std::string_view actor, const std::string& id);

// The local user's control operations.
void grant_control_by_host(EngineState& state, const std::string& id);
void reclaim_control_by_host(EngineState& state);
void dismiss_control_request_by_host(EngineState& state, const std::string& id);

// The local-activity notice to every participant.
void notify_local_activity(EngineState& state, bool active);

}  // namespace zanur::host::engine

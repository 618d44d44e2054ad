// The controller's requests inside its control message: switches (timing, cursor,
// lighten, sound, microphone, text focus) and the requests the host's workers answer later
// (display mode, command execution, privacy screen, virtual displays, recording), and the
// turning of the workers' replies into control messages.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/session/active/active_state.hpp"
#include "host/session/active/side_channel.hpp"
#include "vexo/messages/control.hpp"

namespace zanur::host::session::active {

using active::ActiveSession;

// "sas": posts the handshake's verification words to the engine once, when the switch is on.
void handle_sas(ActiveSession& s);

// Cancels the session's running commands once it no longer holds the exec permission.
void recheck_exec_permission(ActiveSession& s);

// Carries out the members after the image and video ones, in their fixed order.
void handle_control(ActiveSession& s, const vexo::messages::ControlMessage& message, Instant now);

// One event of the side channels, at `now`.
void handle_extra_event(ActiveSession& s, active::ExtraEvent event, Instant now);

// Queues several messages; a cursor state takes the place of one still waiting.
void queue_messages(ActiveSession& s, std::vector<active::Message> messages);

// {"screens":[...]} as a control message; an empty list sends nothing.
void send_screens(ActiveSession& s, const std::vector<zanur::display::ScreenInfo>& screens);

// {"vdisplay":...} as a control message.
void send_vdisplay_reply(ActiveSession& s, const vexo::messages::display_msg::VdisplayResult& result);

// Whether the privacy screen may be offered: a privacy worker exists and either the privacy
// switch is on or the local user has a request waiting.
bool privacy_allowed(const ActiveSession& s);

}  // namespace zanur::host::session::active

// The engine's chat: every chat event (the local user's lines and marks, the participants'
// messages, the tick) goes through the one chat state; what comes out goes to the window as
// host events and to every participant's session.
#pragma once

#include "host/engine/engine.hpp"

namespace zanur::host::engine {

// A local line that is blank or longer than 4096 characters is dropped unseen.
void apply_chat_event(EngineState& state, chat::ChatEvent event);

// The chat event a participant's message stands for.
chat::ChatEvent chat_event_of(const vexo::messages::ChatMessage& message);

}  // namespace zanur::host::engine

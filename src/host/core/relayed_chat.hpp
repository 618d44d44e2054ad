// A participant's chat line as the other participants receive it: it names its writer by the id
// and the name the roster knows it by. The engine relays this copy; the writer's session checks
// that it can be sent at all before it acknowledges a line that others would receive.
#pragma once

#include <string>
#include <string_view>

#include "host/core/peer_records.hpp"
#include "vexo/messages/chat.hpp"

namespace zanur::host::core {

// The name a participant goes by: the display name it gave, else its peer label, cut to 128 bytes.
std::string participant_name(std::string_view display_name, std::string_view peer_label);

// The copy of `line` for the other participants: "from" its writer's decimal id, "name" the
// writer's name (none when it has none).
vexo::messages::ChatMsg relayed_chat(vexo::messages::ChatMsg line, ConnectionId writer, std::string_view writer_name);

// The copy as above when its message can be sent (it names its writer, and so may pass the 16,384
// bytes a chat message may carry where the line itself did not), else why it cannot.
Result<vexo::messages::ChatMsg, vexo::VexoError> relayable_copy(vexo::messages::ChatMsg line, ConnectionId writer,
                                                                std::string_view writer_name);

}  // namespace zanur::host::core

#include "host/core/relayed_chat.hpp"

#include "host/core/text_routines.hpp"

namespace zanur::host::core {

std::string participant_name(std::string_view display_name, std::string_view peer_label) {
    return truncate_label(display_name.empty() ? peer_label : display_name);
}

vexo::messages::ChatMsg relayed_chat(vexo::messages::ChatMsg line, ConnectionId writer, std::string_view writer_name) {
    line.from = std::to_string(writer);
    line.name = writer_name.empty() ? std::nullopt : std::optional<std::string>(writer_name);
    return line;
}

Result<vexo::messages::ChatMsg, vexo::VexoError> relayable_copy(vexo::messages::ChatMsg line, ConnectionId writer,
                                                                std::string_view writer_name) {
    auto copy = relayed_chat(std::move(line), writer, writer_name);
    if (auto body = vexo::messages::encode_chat(copy); !body) return err(body.error());
    return copy;
}

}  // namespace zanur::host::core

#include "host/core/peer_records.hpp"

namespace zanur::host::core {

bool post_to_engine(PeerRecordSender& sender, PeerToEngine record) {
    return static_cast<bool>(sender.try_send(std::move(record)));
}

bool try_send_to_session(SessionSender& sender, EngineToPeer message) {
    return static_cast<bool>(sender.try_send(std::move(message)));
}

std::string format_description(const ExecRecord& record) {
    std::string out = "id=" + std::to_string(record.id);
    if (!record.finished) {
        out += " shell=" + record.shell + " cmd=" + record.command;
        return out;
    }
    out += " exit=";
    out += record.exit_code ? std::to_string(*record.exit_code) : std::string("none");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(record.duration).count();
    out += " ms=" + std::to_string(ms < 0 ? 0 : ms);
    if (record.timed_out) out += " timedOut";
    if (record.canceled) out += " canceled";
    return out;
}

}  // namespace zanur::host::core

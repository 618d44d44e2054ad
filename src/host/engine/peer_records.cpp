#include "host/engine/peer_records.hpp"

namespace zanur::host::engine {

std::optional<PeerToEngine> post_to_engine(PeerRecordSender& sender, PeerToEngine record) {
    auto r = sender.try_send(std::move(record));
    if (r) return std::nullopt;
    return r.take();
}

std::optional<EngineToPeer> try_send_to_session(SessionSender& sender, EngineToPeer message) {
    auto r = sender.try_send(std::move(message));
    if (r) return std::nullopt;
    return r.take();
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

}  // namespace zanur::host::engine

#include "logic/audit_log/audit_log.hpp"

#include <openssl/sha.h>

#include <limits>

#include "common/text.hpp"
#include "common/timefmt.hpp"
#include "logic/json_text/json_text.hpp"
#include "logic/settings/settings_store.hpp"
#include "logic/unicode/unicode.hpp"

namespace zanur::audit_log {

std::string_view event_name(AuditEventType t) {
    switch (t) {
        case AuditEventType::ConnectionRequested: return "connectionRequested";
        case AuditEventType::ConnectionAccepted: return "connectionAccepted";
        case AuditEventType::ConnectionRefused: return "connectionRefused";
        case AuditEventType::PermissionChanged: return "permissionChanged";
        case AuditEventType::SessionStopped: return "sessionStopped";
        case AuditEventType::PasswordRegenerated: return "passwordRegenerated";
        case AuditEventType::CallerBlocked: return "callerBlocked";
        case AuditEventType::ExecStarted: return "execStarted";
        case AuditEventType::ExecFinished: return "execFinished";
        case AuditEventType::PrivacyStarted: return "privacyStarted";
        case AuditEventType::PrivacyStopped: return "privacyStopped";
        case AuditEventType::VirtualDisplay: return "virtualDisplay";
    }
    return "connectionRequested";
}

AuditLog::AuditLog(std::uint64_t capacity, ClockHandle clock, std::unique_ptr<AuditSink> sink)
    : capacity_(capacity == 0 ? 1 : capacity), clock_(std::move(clock)), sink_(std::move(sink)) {}

std::string hash_input(const AuditEntry& e) {
    std::string out = "[";
    out += std::to_string(e.seq);
    out += ',';
    json_text::append_string(out, timefmt::iso8601_utc_millis(e.time));
    out += ',';
    json_text::append_string(out, event_name(e.type));
    out += ',';
    json_text::append_string(out, e.caller_id);
    out += ',';
    json_text::append_string(out, e.detail);
    out += ',';
    json_text::append_string(out, e.prev_hash);
    out += ']';
    return out;
}

std::string line(const AuditEntry& e) {
    std::string out = "{\"callerId\":";
    json_text::append_string(out, e.caller_id);
    out += ",\"detail\":";
    json_text::append_string(out, e.detail);
    out += ",\"hash\":";
    json_text::append_string(out, e.hash);
    out += ",\"prevHash\":";
    json_text::append_string(out, e.prev_hash);
    out += ",\"seq\":";
    out += std::to_string(e.seq);
    out += ",\"time\":";
    json_text::append_string(out, timefmt::iso8601_utc_millis(e.time));
    out += ",\"type\":";
    json_text::append_string(out, event_name(e.type));
    out += '}';
    return out;
}

AuditEntry append(AuditLog& log, AuditEventType type, std::string_view caller_id, std::string_view detail) {
    AuditEntry e;
    e.seq = log.next_seq_;
    if (log.next_seq_ != std::numeric_limits<std::uint64_t>::max()) ++log.next_seq_;
    e.time = log.clock_->now_ms();
    e.type = type;
    e.caller_id = unicode::valid_utf8(caller_id);
    e.detail = unicode::valid_utf8(detail);
    e.prev_hash = log.last_hash_;

    const std::string input = hash_input(e);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    e.hash = text::hex_lower(digest);
    log.last_hash_ = e.hash;

    log.entries_.push_back(e);
    if (log.entries_.size() > log.capacity_) log.entries_.pop_front();
    if (log.sink_) log.sink_->write(log.entries_.back());
    return e;
}

void record_request(AuditLog& log, std::string_view caller_id) {
    (void)append(log, AuditEventType::ConnectionRequested, caller_id, "");
}

std::optional<std::filesystem::path> default_path() {
    auto dir = settings::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "audit.jsonl";
}

}  // namespace zanur::audit_log

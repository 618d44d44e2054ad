// The hash-chained audit log: what happened to the host's access, each entry chained to the
// previous one by SHA-256, kept in a bounded ring and handed to an optional sink.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace zanur::audit_log {

enum class AuditEventType : std::uint8_t {
    ConnectionRequested = 0,
    ConnectionAccepted = 1,
    ConnectionRefused = 2,
    PermissionChanged = 3,
    SessionStopped = 4,
    PasswordRegenerated = 5,
    CallerBlocked = 6,
    ExecStarted = 7,
    ExecFinished = 8,
    PrivacyStarted = 9,
    PrivacyStopped = 10,
    VirtualDisplay = 11,
};

// "connectionRequested", "connectionAccepted", ...: written in lines and in the hash input.
std::string_view event_name(AuditEventType t);

struct AuditEntry {
    std::uint64_t seq = 0;
    std::int64_t time = 0;  // ms since the epoch
    AuditEventType type = AuditEventType::ConnectionRequested;
    std::string caller_id;
    std::string detail;
    std::string prev_hash;  // empty for the first entry of a log
    std::string hash;       // 64 lowercase hex digits
};

// Receives every new entry; reports no failure to the log.
class AuditSink {
public:
    virtual ~AuditSink() = default;
    virtual void write(const AuditEntry& entry) = 0;
};

class AuditLog {
public:
    // A capacity of 0 keeps one entry.
    AuditLog(std::uint64_t capacity, ClockHandle clock, std::unique_ptr<AuditSink> sink = nullptr);

    const std::deque<AuditEntry>& entries() const { return entries_; }
    const std::string& last_hash() const { return last_hash_; }
    std::uint64_t next_seq() const { return next_seq_; }
    std::uint64_t capacity() const { return capacity_; }

private:
    friend AuditEntry append(AuditLog&, AuditEventType, std::string_view, std::string_view);

    std::deque<AuditEntry> entries_;
    std::uint64_t capacity_;
    std::string last_hash_;
    std::uint64_t next_seq_ = 0;
    ClockHandle clock_;
    std::unique_ptr<AuditSink> sink_;
};

// Adds one entry (time from the log's clock, chained to the previous one) and returns a copy.
// Texts that are not valid UTF-8 are stored with U+FFFD in place of the bad bytes, so that
// the line and the hash input always agree.
AuditEntry append(AuditLog& log, AuditEventType type, std::string_view caller_id, std::string_view detail);
void record_request(AuditLog& log, std::string_view caller_id);

// The compact array hashed for an entry: [seq,"time","type","callerId","detail","prevHash"].
std::string hash_input(const AuditEntry& e);
// One line of audit.jsonl without its line feed; keys in byte order.
std::string line(const AuditEntry& e);

// audit.jsonl in the settings folder; nothing when that folder is unknown.
std::optional<std::filesystem::path> default_path();

}  // namespace zanur::audit_log

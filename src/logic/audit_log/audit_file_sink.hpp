// The audit sink that appends one JSON line per entry to audit.jsonl, forced to disk,
// rotating the file by size.
#pragma once

#include <cstdint>
#include <filesystem>

#include "logic/audit_log/audit_log.hpp"

namespace zanur::audit_log {

class AuditFileSink final : public AuditSink {
public:
    static constexpr std::uint64_t default_max_bytes = 1'048'576;
    static constexpr std::uint32_t default_keep = 3;

    explicit AuditFileSink(std::filesystem::path path, std::uint64_t max_bytes = default_max_bytes,
                           std::uint32_t keep = default_keep);
    ~AuditFileSink() override;
    AuditFileSink(const AuditFileSink&) = delete;
    AuditFileSink& operator=(const AuditFileSink&) = delete;

    // Loses the line (the chain in the file then shows the gap) when the folder or file
    // cannot be opened or written; the next entry tries again.
    void write(const AuditEntry& entry) override;

    std::uint64_t written() const { return written_; }
    bool is_open() const { return fd_ >= 0; }

private:
    bool open_file();
    void close_file();
    void rotate();

    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    std::uint32_t keep_;
    int fd_ = -1;
    std::uint64_t written_ = 0;
};

}  // namespace zanur::audit_log

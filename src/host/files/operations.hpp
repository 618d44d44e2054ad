// The file operations a session's file worker runs: listings, ranged downloads, resumable
// uploads, folder creation, rename and delete, within the session's current file rights.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/files/backend.hpp"
#include "host/files/worker.hpp"
#include "vexo/messages/files.hpp"

namespace zanur::host::files {


// Fixed limits of the worker, whatever the host's settings.
inline constexpr std::uint64_t max_transfer_chunk = 131'072;      // bytes per download answer or upload message
inline constexpr std::uint64_t max_transferable_size = 2'147'483'647;
inline constexpr std::size_t max_pending_uploads = 2;
inline constexpr std::size_t max_target_segments = 32;

// One upload between its start and its end.
struct PendingUpload {
    std::vector<std::string> segments;
    std::unique_ptr<UploadSink> sink;  // null once aborted, committed or released
    std::shared_ptr<FileSystemBackend> backend;
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    bool dangerous = false;
    std::optional<FileErrorCode> ended;  // none while active, else the first reason it ended
};

class SessionFileOps final : public FileOps {
public:
    // `access` is asked afresh before every request: the session's rights can change at any time.
    explicit SessionFileOps(PolicyQuery access);
    ~SessionFileOps() override;

    RequestOutcome run_ops(std::uint8_t code, const Bytes& payload, BatchLists& out) override;
    void cancel_pending(const std::shared_ptr<const FileAccess>& access, BatchLists& out) override;
    void drain_pending() override;

    // Whether an active upload's target lies at or below `segments` (the empty path holds all).
    bool find_busy(std::span<const std::string_view> segments) const;

    std::uint64_t uploaded_bytes() const { return uploaded_bytes_; }
    std::uint32_t created_items() const { return created_items_; }
    std::size_t pending_count() const { return pending_.size(); }

private:
    struct Context;
    std::shared_ptr<const FileAccess> current_access() const;
    void handle_list(Context& cx, const vexo::messages::files::request::List& request);
    void handle_read(Context& cx, const vexo::messages::files::request::Read& request);
    void handle_write(Context& cx, const vexo::messages::files::request::Write& request);
    void handle_data(Context& cx, std::uint32_t id, std::span<const std::uint8_t> data);
    void handle_finish(Context& cx, std::uint32_t id);
    void handle_op(Context& cx, const vexo::messages::files::request::Op& request);
    void fail(Context& cx, std::uint32_t id, FileErrorCode code);
    void end_upload(std::uint32_t id);

    PolicyQuery access_;
    std::unordered_map<std::uint32_t, PendingUpload> pending_;
    std::uint64_t uploaded_bytes_ = 0;
    std::uint32_t created_items_ = 0;
};

// What the session's worker handle builds on the first file request.
std::unique_ptr<FileOps> make_file_ops(PolicyQuery access);

// A session's file worker, not started yet, whose operations and re-checks both ask `access`
// (called on the worker thread, so it must be safe to call from there).
WorkerHandle new_file_worker(PolicyQuery access);

}  // namespace zanur::host::files

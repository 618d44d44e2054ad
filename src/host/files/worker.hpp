// The file worker ("zanur-files"): one thread per session that runs the session's file requests
// in order and answers each with one reply batch on the session's reply channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/blocking_channel.hpp"
#include "common/mpsc.hpp"
#include "host/core/host_event.hpp"
#include "host/files/access.hpp"

namespace zanur::host::files {

using Bytes = std::vector<std::uint8_t>;

// A request (a session message code, 64 to 69, and its payload); a re-check (the session's
// rights may have changed); or the stop (the session is ending).
struct FileMessage {
    enum class Kind : std::uint8_t { Request, Recheck, Stop };
    Kind kind = Kind::Request;
    std::uint8_t code = 0;
    Bytes payload;
};
FileMessage file_request(std::uint8_t code, Bytes payload);

// What one batch carries back to the session: whole messages for the controller (code byte
// first), transfer events for the user interface, whether the session must end, and whether
// the batch answers a request (which lowers the session's count of requests in flight).
struct ReplyBatch {
    std::vector<Bytes> messages;
    std::vector<core::FileEvent> events;
    bool fatal = false;
    bool answers_request = false;
};

// The lists a request or a re-check fills.
struct BatchLists {
    std::vector<Bytes> messages;
    std::vector<core::FileEvent> events;
};

// What one request leaves behind: the session goes on, or the request broke the protocol and
// the session ends.
enum class RequestOutcome : std::uint8_t { Continue, ProtocolFailure };

// The file operations the worker runs; they keep the pending transfers.
class FileOps {
public:
    virtual ~FileOps() = default;
    // Runs one request; a protocol failure makes the batch fatal.
    virtual RequestOutcome run_ops(std::uint8_t code, const Bytes& payload, BatchLists& out) = 0;
    // Cancels the pending transfers that `policy` (none: files are off) no longer allows.
    virtual void cancel_pending(const std::shared_ptr<const FileAccess>& policy, BatchLists& out) = 0;
    // Releases every pending transfer; the worker is ending.
    virtual void drain_pending() = 0;
};

// What the session may currently see of the file rights; null when files are off for it.
using PolicyQuery = std::function<std::shared_ptr<const FileAccess>()>;

using ReplySender = mpsc<ReplyBatch>::Sender;

// The body of the worker thread. Ends on a stop message or when every message sender is gone;
// the reply sender goes with it, which closes the session's reply channel.
void run_worker(blocking_channel<FileMessage>::Receiver messages, std::unique_ptr<FileOps> ops, PolicyQuery policy,
                std::shared_ptr<std::atomic<bool>> stop_flag, ReplySender replies);

// The session's handle: the thread starts with the first request.
class WorkerHandle {
public:
    WorkerHandle(std::function<std::unique_ptr<FileOps>()> make_ops, PolicyQuery policy);

    // Hands a request over, starting the thread on the first one; false when the worker could
    // not start or has ended.
    bool submit(std::uint8_t code, Bytes payload);
    // Sends the re-check message when the worker runs; a worker that has ended ignores it.
    void recheck();
    // Sets the stop flag and sends the stop message; a running request is finished first.
    void stop();

    bool started() const { return sender_.has_value(); }
    // Hands the reply receiver to the session once the worker has started (once only).
    std::optional<mpsc<ReplyBatch>::Receiver> take_replies() { return std::exchange(replies_, std::nullopt); }
    // The session polls this for reply batches; absent until the first request.
    mpsc<ReplyBatch>::Receiver* replies() { return replies_ ? &*replies_ : nullptr; }

private:
    std::function<std::unique_ptr<FileOps>()> make_ops_;
    PolicyQuery policy_;
    std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<blocking_channel<FileMessage>::Sender> sender_;
    std::optional<mpsc<ReplyBatch>::Receiver> replies_;
};

}  // namespace zanur::host::files

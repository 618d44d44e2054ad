#include "host/files/worker.hpp"

#include <system_error>

#include "common/thread_name.hpp"

namespace zanur::host::files {

namespace {

void send_batch(ReplySender& replies, BatchLists& lists, bool fatal, bool answers_request) {
    ReplyBatch batch;
    batch.messages = std::exchange(lists.messages, {});
    batch.events = std::exchange(lists.events, {});
    batch.fatal = fatal;
    batch.answers_request = answers_request;
    // A session that is gone no longer reads: the batch is dropped.
    (void)replies.try_send(std::move(batch));
}

}  // namespace

void run_worker(blocking_channel<FileMessage>::Receiver messages, std::unique_ptr<FileOps> ops, PolicyQuery policy,
                std::shared_ptr<std::atomic<bool>> stop_flag, ReplySender replies) {
    BatchLists lists;
    for (;;) {
        auto message = messages.recv();
        if (!message || message->kind == FileMessage::Kind::Stop) break;
        if (message->kind == FileMessage::Kind::Request) {
            bool fatal = false;
            // A request that arrives after the session began to end is answered, empty.
            if (!stop_flag->load()) fatal = ops->run_ops(message->code, message->payload, lists) != RequestOutcome::Continue;
            message->payload = {};
            send_batch(replies, lists, fatal, true);
        } else {
            ops->cancel_pending(policy ? policy() : nullptr, lists);
            send_batch(replies, lists, false, false);
        }
    }
    ops->drain_pending();
}

FileMessage file_request(std::uint8_t code, Bytes payload) {
    return FileMessage{FileMessage::Kind::Request, code, std::move(payload)};
}

WorkerHandle::WorkerHandle(std::function<std::unique_ptr<FileOps>()> make_ops, PolicyQuery policy)
    : make_ops_(std::move(make_ops)), policy_(std::move(policy)) {}

bool WorkerHandle::submit(std::uint8_t code, Bytes payload) {
    if (!sender_) {
        auto ops = make_ops_ ? make_ops_() : nullptr;
        if (!ops) return false;
        auto [tx, rx] = blocking_channel<FileMessage>::channel();
        auto [reply_tx, reply_rx] = mpsc<ReplyBatch>::unbounded();
        try {
            std::jthread thread([rx = std::move(rx), ops = std::move(ops), policy = policy_, flag = stop_flag_,
                                 reply_tx = std::move(reply_tx)]() mutable {
                run_worker(std::move(rx), std::move(ops), std::move(policy), std::move(flag), std::move(reply_tx));
            });
            name_thread(thread, "zanur-files");
            thread.detach();
        } catch (const std::system_error&) {
            return false;
        }
        sender_ = std::move(tx);
        replies_ = std::move(reply_rx);
    }
    return sender_->send(file_request(code, std::move(payload))).ok();
}

void WorkerHandle::recheck() {
    if (sender_) (void)sender_->send(FileMessage{FileMessage::Kind::Recheck, 0, {}});
}

void WorkerHandle::stop() {
    stop_flag_->store(true);
    if (sender_) (void)sender_->send(FileMessage{FileMessage::Kind::Stop, 0, {}});
}

}  // namespace zanur::host::files

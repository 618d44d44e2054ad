// The file worker's loop over scripted file operations, and its start and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "host/files/worker.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using vexo::messages::code_byte;
using vexo::messages::MessageCode;

struct ScriptedOps final : host::files::FileOps {
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    host::files::RequestOutcome answer = host::files::RequestOutcome::Continue;
    host::files::RequestOutcome run_ops(std::uint8_t code, const host::files::Bytes& payload, host::files::BatchLists& out) override {
        log->push_back("run " + std::to_string(code));
        out.messages.push_back({code_byte(MessageCode::FileReply), payload.empty() ? std::uint8_t(0) : payload[0]});
        out.events.push_back(host::core::FileEvent{"/a", std::nullopt, "write", 0});
        return code == code_byte(MessageCode::FileOp) ? host::files::RequestOutcome::ProtocolFailure : answer;
    }
    void cancel_pending(const std::shared_ptr<const host::files::FileAccess>& policy, host::files::BatchLists&) override {
        log->push_back(policy ? "cancel with policy" : "cancel without policy");
    }
    void drain_pending() override { log->push_back("drain"); }
};

std::vector<host::files::ReplyBatch> drain(mpsc<host::files::ReplyBatch>::Receiver& rx) {
    std::vector<host::files::ReplyBatch> out;
    for (;;) {
        auto b = rx.try_recv();
        if (!b) break;
        out.push_back(std::move(b).value());
    }
    return out;
}

TEST(FileWorkerLoop, BatchesPerMessageAndTheEnd) {
    auto ops = std::make_unique<ScriptedOps>();
    auto log = ops->log;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = blocking_channel<host::files::FileMessage>::channel();
    auto [reply_tx, reply_rx] = mpsc<host::files::ReplyBatch>::unbounded();
    (void)tx.send(host::files::file_request(code_byte(MessageCode::FileList), {7}));
    (void)tx.send(host::files::FileMessage{host::files::FileMessage::Kind::Recheck, 0, {}});
    (void)tx.send(host::files::file_request(code_byte(MessageCode::FileOp), {}));
    (void)tx.send(host::files::FileMessage{host::files::FileMessage::Kind::Stop, 0, {}});
    (void)tx.send(host::files::file_request(code_byte(MessageCode::FileList), {8}));  // after the stop: never run
    host::files::run_worker(std::move(rx), std::move(ops), [] { return std::shared_ptr<const host::files::FileAccess>(); }, flag,
                      std::move(reply_tx));
    auto batches = drain(reply_rx);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_TRUE(batches[0].answers_request);
    EXPECT_FALSE(batches[0].fatal);
    EXPECT_EQ(batches[0].messages, (std::vector<host::files::Bytes>{{72, 7}}));
    EXPECT_EQ(batches[0].events.size(), 1u);
    // A re-check does not answer a request.
    EXPECT_FALSE(batches[1].answers_request);
    EXPECT_FALSE(batches[1].fatal);
    EXPECT_TRUE(batches[1].messages.empty());
    EXPECT_TRUE(batches[2].fatal);
    EXPECT_TRUE(batches[2].answers_request);
    EXPECT_EQ(*log, (std::vector<std::string>{"run 64", "cancel without policy", "run 69", "drain"}));
    // The worker's end closed the reply channel.
    auto closed = reply_rx.try_recv();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), RecvError::closed);
}

TEST(FileWorkerLoop, AfterTheStopFlagRequestsAreAnsweredEmpty) {
    auto ops = std::make_unique<ScriptedOps>();
    auto log = ops->log;
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto [tx, rx] = blocking_channel<host::files::FileMessage>::channel();
    auto [reply_tx, reply_rx] = mpsc<host::files::ReplyBatch>::unbounded();
    (void)tx.send(host::files::file_request(code_byte(MessageCode::FileList), {1}));
    { auto gone = std::move(tx); }  // dropping the sender ends it like a stop
    host::files::run_worker(std::move(rx), std::move(ops), {}, flag, std::move(reply_tx));
    auto batches = drain(reply_rx);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0].answers_request);
    EXPECT_FALSE(batches[0].fatal);
    EXPECT_TRUE(batches[0].messages.empty());
    EXPECT_EQ(*log, (std::vector<std::string>{"drain"}));
}

TEST(FileWorkerHandle, StartsOnTheFirstRequestAndStops) {
    auto log = std::make_shared<std::vector<std::string>>();
    host::files::WorkerHandle worker(
        [&]() -> std::unique_ptr<host::files::FileOps> {
            auto ops = std::make_unique<ScriptedOps>();
            ops->log = log;
            return ops;
        },
        [] { return std::make_shared<const host::files::FileAccess>(); });
    worker.recheck();  // not started: nothing
    EXPECT_FALSE(worker.started());
    EXPECT_EQ(worker.replies(), nullptr);
    ASSERT_TRUE(worker.submit(code_byte(MessageCode::FileRead), {3}));
    auto* rx = worker.replies();
    ASSERT_NE(rx, nullptr);
    std::vector<host::files::ReplyBatch> batches;
    auto next = [&]() -> bool {
        for (int i = 0; i < 5000; ++i) {
            auto b = rx->try_recv();
            if (b) {
                batches.push_back(std::move(b).value());
                return true;
            }
            if (b.error() == RecvError::closed) return false;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    ASSERT_TRUE(next());
    worker.recheck();
    worker.stop();
    // A request handed over after the stop is answered empty, or refused once the worker ended.
    (void)worker.submit(code_byte(MessageCode::FileWrite), {4});
    while (next()) {
    }
    ASSERT_GE(batches.size(), 2u);
    EXPECT_TRUE(batches[0].answers_request);
    EXPECT_FALSE(batches[1].answers_request);
    EXPECT_EQ(*log, (std::vector<std::string>{"run 65", "cancel with policy", "drain"}));
}

}  // namespace
}  // namespace zanur

// The worker-thread bodies: the lighten pump's coalescing and undo, and the file worker's loop
// over scripted file operations.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "host/worker_files.hpp"
#include "host/worker_lighten.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;

// --- lighten pump ---

struct Applies {
    std::mutex mutex;
    std::vector<std::uint32_t> calls;
    bool fail_next = false;
};

lighten::ApplyFn recording(std::shared_ptr<Applies> a) {
    return [a](std::uint32_t bits) -> Result<void, std::string> {
        std::lock_guard g(a->mutex);
        a->calls.push_back(bits);
        if (std::exchange(a->fail_next, false)) return err(std::string("refus"));
        return {};
    };
}

// Runs the pump over requests queued in advance, then over the end the test chooses.
std::vector<std::uint32_t> pump_over(std::vector<lighten::PumpRequest> queued, bool fail_first,
                                     bool end_with_stop) {
    auto a = std::make_shared<Applies>();
    a->fail_next = fail_first;
    auto [tx, rx] = blocking_channel<lighten::PumpRequest>::channel();
    for (auto& r : queued) (void)tx.send(r);
    if (end_with_stop) (void)tx.send(lighten::stop_request);
    { auto gone = std::move(tx); }
    lighten::run_pump(std::move(rx), recording(a));
    return a->calls;
}

TEST(LightenPump, CoalescesChangesAndUndoesAtTheEnd) {
    using lighten::request_of;
    struct Case {
        const char* what;
        std::vector<lighten::PumpRequest> queued;
        bool fail_first;
        bool stop;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        // A burst is applied once, with its newest request; the end turns it off.
        {"burst", {request_of(true, false, false), request_of(false, true, false), request_of(true, true, true)},
         false, false, {0x010101, 0}},
        // All off from the start changes nothing: no apply, no undo.
        {"all off", {request_of(false, false, false)}, false, false, {}},
        // A failed apply is undone at the end, whatever was applied before.
        {"failed", {request_of(false, true, false)}, true, false, {0x000100, 0}},
        // A stop inside a burst ends the pump before the burst is applied.
        {"stop in burst", {request_of(true, false, false)}, false, true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pump_over(c.queued, c.fail_first, c.stop), c.expected) << c.what;
}

TEST(LightenPump, FailedApplyIsRetriedWithTheSameRequest) {
    auto a = std::make_shared<Applies>();
    auto [tx, rx] = blocking_channel<lighten::PumpRequest>::channel();
    std::jthread pump([rx = std::move(rx), a]() mutable { lighten::run_pump(std::move(rx), recording(a)); });
    auto calls = [&] {
        std::lock_guard g(a->mutex);
        return a->calls.size();
    };
    auto wait_calls = [&](std::size_t n) {
        for (int i = 0; i < 2000 && calls() < n; ++i) std::this_thread::sleep_for(1ms);
    };
    {
        std::lock_guard g(a->mutex);
        a->fail_next = true;
    }
    (void)tx.send(lighten::request_of(true, false, false));
    wait_calls(1);
    (void)tx.send(lighten::request_of(true, false, false));  // unchanged, applied again after the failure
    wait_calls(2);
    (void)tx.send(lighten::request_of(true, false, false));  // unchanged after a success: nothing
    (void)tx.send(lighten::stop_request);
    pump.join();
    EXPECT_EQ(a->calls, (std::vector<std::uint32_t>{1, 1, 0}));
}

// --- file worker ---

struct ScriptedOps final : files::FileOps {
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::uint8_t answer = files::ops_continue;
    std::uint8_t run_ops(std::uint8_t code, const files::Bytes& payload, files::BatchLists& out) override {
        log->push_back("run " + std::to_string(code));
        out.messages.push_back({72, payload.empty() ? std::uint8_t(0) : payload[0]});
        out.events.push_back(engine::FileEvent{"/a", std::nullopt, "write", 0});
        return code == 69 ? std::uint8_t(4) : answer;
    }
    void cancel_pending(const std::shared_ptr<const files::FileAccess>& policy, files::BatchLists&) override {
        log->push_back(policy ? "cancel with policy" : "cancel without policy");
    }
    void drain_pending() override { log->push_back("drain"); }
};

std::vector<files::ReplyBatch> drain(mpsc<files::ReplyBatch>::Receiver& rx) {
    std::vector<files::ReplyBatch> out;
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
    auto [tx, rx] = blocking_channel<files::FileMessage>::channel();
    auto [reply_tx, reply_rx] = mpsc<files::ReplyBatch>::unbounded();
    (void)tx.send(files::file_request(64, {7}));
    (void)tx.send(files::FileMessage{files::FileMessage::Kind::Recheck, 0, {}});
    (void)tx.send(files::file_request(69, {}));
    (void)tx.send(files::FileMessage{files::FileMessage::Kind::Stop, 0, {}});
    (void)tx.send(files::file_request(64, {8}));  // after the stop: never run
    files::run_worker(std::move(rx), std::move(ops), [] { return std::shared_ptr<const files::FileAccess>(); }, flag,
                      std::move(reply_tx));
    auto batches = drain(reply_rx);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_TRUE(batches[0].answers_request);
    EXPECT_FALSE(batches[0].fatal);
    EXPECT_EQ(batches[0].messages, (std::vector<files::Bytes>{{72, 7}}));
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
    auto [tx, rx] = blocking_channel<files::FileMessage>::channel();
    auto [reply_tx, reply_rx] = mpsc<files::ReplyBatch>::unbounded();
    (void)tx.send(files::file_request(64, {1}));
    { auto gone = std::move(tx); }  // dropping the sender ends it like a stop
    files::run_worker(std::move(rx), std::move(ops), {}, flag, std::move(reply_tx));
    auto batches = drain(reply_rx);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0].answers_request);
    EXPECT_FALSE(batches[0].fatal);
    EXPECT_TRUE(batches[0].messages.empty());
    EXPECT_EQ(*log, (std::vector<std::string>{"drain"}));
}

TEST(FileWorkerHandle, StartsOnTheFirstRequestAndStops) {
    auto log = std::make_shared<std::vector<std::string>>();
    files::WorkerHandle worker(
        [&]() -> std::unique_ptr<files::FileOps> {
            auto ops = std::make_unique<ScriptedOps>();
            ops->log = log;
            return ops;
        },
        [] { return std::make_shared<const files::FileAccess>(); });
    worker.recheck();  // not started: nothing
    EXPECT_FALSE(worker.started());
    EXPECT_EQ(worker.replies(), nullptr);
    ASSERT_TRUE(worker.submit(65, {3}));
    auto* rx = worker.replies();
    ASSERT_NE(rx, nullptr);
    std::vector<files::ReplyBatch> batches;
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
    (void)worker.submit(66, {4});
    while (next()) {
    }
    ASSERT_GE(batches.size(), 2u);
    EXPECT_TRUE(batches[0].answers_request);
    EXPECT_FALSE(batches[1].answers_request);
    EXPECT_EQ(*log, (std::vector<std::string>{"run 65", "cancel with policy", "drain"}));
}

}  // namespace
}  // namespace zanur

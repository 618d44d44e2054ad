#include "common/blocking_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace zanur {
namespace {

using namespace std::chrono_literals;

TEST(BlockingChannel, WorkerReceivesInOrderUntilEverySenderIsGone) {
    auto [tx, rx] = blocking_channel<int>::channel();
    std::vector<int> got;
    std::jthread worker([&got, rx = std::move(rx)]() mutable {
        while (auto v = rx.recv()) got.push_back(*v);
    });
    auto second = tx;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE((i % 2 ? tx : second).send(i));
    {
        auto a = std::move(tx);
        auto b = std::move(second);
    }
    worker.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST(BlockingChannel, TimedReceiveTellsTimeOutFromClose) {
    auto [tx, rx] = blocking_channel<int>::channel();
    EXPECT_EQ(rx.recv_for(5ms).error(), RecvError::timed_out);
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
    ASSERT_TRUE(tx.send(4));
    {
        auto gone = std::move(tx);
    }
    EXPECT_EQ(rx.recv_for(5ms).value(), 4) << "queued items come before the close";
    EXPECT_EQ(rx.recv_for(10s).error(), RecvError::closed) << "a closed channel does not wait";
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(BlockingChannel, TimedReceiveWakesForASendFromAnotherThread) {
    auto [tx, rx] = blocking_channel<int>::channel();
    std::jthread sender([tx = std::move(tx)]() mutable { (void)tx.send(9); });
    EXPECT_EQ(rx.recv_for(30s).value(), 9);
}

TEST(BlockingChannel, SendToAGoneWorkerHandsTheItemBack) {
    auto [tx, rx] = blocking_channel<std::shared_ptr<int>>::channel();
    auto queued = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(queued));
    {
        auto gone = std::move(rx);
    }
    EXPECT_EQ(queued.use_count(), 1);
    EXPECT_TRUE(tx.is_closed());
    auto r = tx.send(queued);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.take(), queued);
}

}  // namespace
}  // namespace zanur

#include "common/broadcast.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "common/async_support.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;

TEST(Broadcast, SlowReceiverIsToldHowManyItemsItMissedAndResumesAtTheOldestKept) {
    auto [tx, rx] = broadcast<int>::channel(4);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.send(i));
    auto lag = rx.try_recv();
    ASSERT_FALSE(lag);
    EXPECT_EQ(lag.error(), RecvError::lagged);
    EXPECT_EQ(lag.error().missed, 6u);
    for (int i = 6; i < 10; ++i) EXPECT_EQ(rx.try_recv().value(), i);
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
}

TEST(Broadcast, EveryReceiverGetsEveryItemAndTheLastReaderReleasesIt) {
    auto [tx, a] = broadcast<std::shared_ptr<int>>::channel(8);
    auto b = tx.subscribe();
    auto item = std::make_shared<int>(5);
    ASSERT_TRUE(tx.send(item));
    EXPECT_EQ(item.use_count(), 2);
    {
        auto got_a = a.try_recv();
        ASSERT_TRUE(got_a);
        EXPECT_EQ(*got_a, item);
    }
    EXPECT_EQ(item.use_count(), 2) << "b has not read it yet";
    {
        auto got_b = b.try_recv();
        ASSERT_TRUE(got_b);
    }
    EXPECT_EQ(item.use_count(), 1) << "read by everyone: the channel no longer holds it";
}

TEST(Broadcast, DroppedReceiverReleasesWhatOnlyItStillHeld) {
    auto [tx, rx] = broadcast<std::shared_ptr<int>>::channel(8);
    auto item = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(item));
    EXPECT_EQ(item.use_count(), 2);
    {
        auto gone = std::move(rx);
    }
    EXPECT_EQ(item.use_count(), 1);
}

TEST(Broadcast, WithoutReceiversTheItemComesBackAndLateSubscribersSeeOnlyNewItems) {
    auto [tx, first] = broadcast<int>::channel(8);
    {
        auto gone = std::move(first);
    }
    auto r = tx.send(1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SendError::closed);
    EXPECT_EQ(r.take(), 1);

    auto rx = tx.subscribe();
    ASSERT_TRUE(tx.send(2));
    auto late = tx.subscribe();
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_EQ(late.try_recv().value(), 3);
    EXPECT_EQ(tx.receiver_count(), 2u);
}

TEST(Broadcast, ClosesAfterTheLastSenderOnceEverythingIsRead) {
    auto [tx, rx] = broadcast<int>::channel(8);
    auto second = tx;
    ASSERT_TRUE(tx.send(1));
    {
        auto gone = std::move(tx);
    }
    EXPECT_EQ(rx.try_recv().value(), 1);
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty) << "one sender is left";
    {
        auto gone = std::move(second);
    }
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(BroadcastStress, PlainThreadSenderAndCoroutineReceiverAccountForEveryItem) {
    constexpr int total = 20000;
    asio::io_context ctx;
    auto [tx, rx] = broadcast<int>::channel(8);
    std::jthread producer;
    auto [received, missed] = test::run_coro(ctx, [&, tx = std::move(tx)]() mutable
                                             -> asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> {
        producer = std::jthread([tx = std::move(tx)]() mutable {
            for (int i = 0; i < total; ++i) (void)tx.send(i);
        });
        std::uint64_t got = 0, skipped = 0, missed_since_last = 0;
        int last = -1;
        for (;;) {
            auto r = co_await rx.recv();
            if (r) {
                // The gap between two items read in a row is exactly what was reported missed.
                EXPECT_EQ(static_cast<std::uint64_t>(*r - last - 1), missed_since_last) << "at item " << *r;
                missed_since_last = 0;
                last = *r;
                ++got;
                continue;
            }
            if (r.error() != RecvError::lagged) {
                EXPECT_EQ(r.error(), RecvError::closed);
                break;
            }
            skipped += r.error().missed;
            missed_since_last += r.error().missed;
        }
        co_return std::pair{got, skipped};
    });
    EXPECT_EQ(received + missed, static_cast<std::uint64_t>(total));
}

}  // namespace
}  // namespace zanur

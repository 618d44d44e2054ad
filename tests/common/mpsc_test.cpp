#include "common/mpsc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async_support.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;

TEST(Mpsc, LastStrongSenderClosesAfterQueuedItemsAndWeakUpgradeThenFails) {
    auto [tx, rx] = mpsc<int>::unbounded();
    auto weak = tx.downgrade();
    auto upgraded = weak.upgrade();
    ASSERT_TRUE(upgraded.has_value());
    ASSERT_TRUE(tx.try_send(1));
    {
        auto gone = std::move(tx);  // the original strong sender goes; the upgraded one keeps it open
    }
    ASSERT_TRUE(upgraded->try_send(2));
    EXPECT_EQ(rx.try_recv().value(), 1);
    upgraded.reset();  // the last strong sender: the weak one does not count

    // Items queued before the close are still delivered, then the end.
    EXPECT_EQ(rx.try_recv().value(), 2);
    auto end = rx.try_recv();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), RecvError::closed);
    EXPECT_FALSE(weak.upgrade().has_value());
}

TEST(Mpsc, EmptyIsNotClosedWhileASenderLives) {
    auto [tx, rx] = mpsc<int>::unbounded();
    auto r = rx.try_recv();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RecvError::empty);
}

TEST(Mpsc, FullBoundedChannelHandsTheSameItemBack) {
    auto [tx, rx] = mpsc<std::unique_ptr<int>>::bounded(2);
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(2)));
    auto third = std::make_unique<int>(3);
    int* const address = third.get();
    auto r = tx.try_send(std::move(third));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SendError::full);
    auto back = r.take();
    EXPECT_EQ(back.get(), address);

    // One receive frees exactly one place.
    EXPECT_EQ(*rx.try_recv().value(), 1);
    EXPECT_TRUE(tx.try_send(std::move(back)));
    EXPECT_EQ(tx.try_send(std::make_unique<int>(4)).error(), SendError::full);
    EXPECT_EQ(*rx.try_recv().value(), 2);
    EXPECT_EQ(*rx.try_recv().value(), 3);
}

TEST(Mpsc, DroppedReceiverHandsItemsBackAndReleasesTheQueued) {
    auto [tx, rx] = mpsc<std::shared_ptr<int>>::bounded(4);
    auto queued = std::make_shared<int>(1);
    ASSERT_TRUE(tx.try_send(queued));
    EXPECT_FALSE(tx.is_closed());
    {
        auto gone = std::move(rx);
    }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(queued.use_count(), 1) << "the queued copy must be released with the receiver";
    auto r = tx.try_send(queued);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SendError::closed);
    EXPECT_EQ(r.take(), queued);
    // A weak sender still upgrades (a strong sender exists), but its send fails the same way.
    auto up = tx.downgrade().upgrade();
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->try_send(queued).error(), SendError::closed);
}

TEST(Mpsc, AsyncSendWaitsForRoomAndKeepsOrder) {
    asio::io_context ctx;
    auto [tx, rx] = mpsc<int>::bounded(1);
    ASSERT_TRUE(tx.try_send(1));
    auto pending = asio::co_spawn(ctx, tx.async_send(2), asio::use_future);
    ctx.poll();
    EXPECT_NE(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(rx.size(), 1u);

    EXPECT_EQ(rx.try_recv().value(), 1);
    ASSERT_TRUE(test::run_until_ready(ctx, pending));
    EXPECT_TRUE(pending.get());
    EXPECT_EQ(rx.try_recv().value(), 2);
}

TEST(Mpsc, AsyncSendHandsTheItemBackWhenTheReceiverGoesWhileItWaits) {
    asio::io_context ctx;
    auto [tx, rx] = mpsc<int>::bounded(1);
    ASSERT_TRUE(tx.try_send(1));
    auto pending = asio::co_spawn(ctx, tx.async_send(7), asio::use_future);
    ctx.poll();
    {
        auto gone = std::move(rx);
    }
    ASSERT_TRUE(test::run_until_ready(ctx, pending));
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SendError::closed);
    EXPECT_EQ(r.take(), 7);
}

TEST(Mpsc, PendingAsyncSendKeepsTheChannelOpenAfterItsSenderIsDropped) {
    asio::io_context ctx;
    auto [tx, rx] = mpsc<int>::bounded(1);
    ASSERT_TRUE(tx.try_send(1));
    auto pending = asio::co_spawn(ctx, tx.async_send(2), asio::use_future);
    {
        auto gone = std::move(tx);
    }
    ctx.poll();
    EXPECT_EQ(rx.try_recv().value(), 1);
    ASSERT_TRUE(test::run_until_ready(ctx, pending));
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(Mpsc, RecvWakesForASendFromAPlainThreadAndEndsOnClose) {
    asio::io_context ctx;
    auto [tx, rx] = mpsc<int>::unbounded();
    std::jthread producer;
    auto got = test::run_coro(ctx, [&, tx = std::move(tx)]() mutable -> asio::awaitable<std::vector<int>> {
        // The producer starts only once the coroutine is about to wait.
        producer = std::jthread([tx = std::move(tx)]() mutable {
            for (int i = 0; i < 100; ++i) (void)tx.try_send(i);
        });
        std::vector<int> out;
        while (auto v = co_await rx.recv()) out.push_back(*v);
        co_return out;
    });
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

// Each item counts its own destruction, so a lost or duplicated item shows up as a count
// other than one.
struct Tracked {
    Tracked(int p, int s, std::atomic<int>* c) : producer(p), seq(s), destroyed(c) {}
    Tracked(Tracked&& o) noexcept : producer(o.producer), seq(o.seq), destroyed(std::exchange(o.destroyed, nullptr)) {}
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() {
        if (destroyed) destroyed->fetch_add(1);
    }
    int producer;
    int seq;
    std::atomic<int>* destroyed;
};

TEST(MpscStress, TwoThreadsSendReceiveAndCloseWithoutLossOrDuplicate) {
    constexpr int producers = 4;
    constexpr int per_producer = 5000;
    std::vector<std::atomic<int>> destroyed(producers * per_producer);
    std::vector<std::atomic<int>> received(producers * per_producer);
    std::vector<std::atomic<int>> handed_back(producers * per_producer);

    // Rounds alternate between a consumer that reads to the end and one that drops the
    // receiver part-way, so that close races with sends in both directions.
    for (int round = 0; round < 2; ++round) {
        for (auto& d : destroyed) d = 0;
        for (auto& r : received) r = 0;
        for (auto& h : handed_back) h = 0;
        const bool drop_early = round == 1;

        asio::io_context ctx;
        auto work = asio::make_work_guard(ctx);
        std::jthread runtime([&] { ctx.run(); });

        auto [tx, rx] = mpsc<Tracked>::bounded(8);
        auto consumer = asio::co_spawn(
            ctx,
            [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
                Waker waker(co_await asio::this_coro::executor);
                rx.set_waker(waker.handle());
                std::vector<int> last(producers, -1);
                int count = 0;
                for (;;) {
                    auto r = rx.try_recv();
                    if (r) {
                        const int p = r->producer, s = r->seq;
                        EXPECT_GT(s, last[p]) << "items of one producer arrive in order";
                        last[p] = s;
                        received[p * per_producer + s].fetch_add(1);
                        if (drop_early && ++count == per_producer) co_return;  // drops rx with items queued
                        continue;
                    }
                    if (r.error() == RecvError::closed) co_return;
                    co_await waker.wait();
                }
            },
            asio::use_future);

        std::vector<std::jthread> threads;
        // Half the producers are plain threads retrying try_send, half are coroutines on
        // a second thread's context using async_send.
        asio::io_context side;
        for (int p = 0; p < producers; ++p) {
            auto sender = tx;
            if (p % 2 == 0) {
                threads.emplace_back([&, p, sender = std::move(sender)]() mutable {
                    for (int s = 0; s < per_producer; ++s) {
                        std::optional<Tracked> item;
                        item.emplace(p, s, &destroyed[p * per_producer + s]);
                        for (;;) {
                            auto r = sender.try_send(std::move(*item));
                            if (r) break;
                            if (r.error() == SendError::closed) {
                                handed_back[p * per_producer + s].fetch_add(1);
                                break;  // the returned item is destroyed with `r`
                            }
                            item.emplace(r.take());
                            std::this_thread::yield();
                        }
                    }
                });
            } else {
                asio::co_spawn(
                    side,
                    [&, p, sender = std::move(sender)]() mutable -> asio::awaitable<void> {
                        for (int s = 0; s < per_producer; ++s) {
                            auto r = co_await sender.async_send(Tracked(p, s, &destroyed[p * per_producer + s]));
                            if (!r) handed_back[p * per_producer + s].fetch_add(1);
                        }
                    },
                    asio::detached);
            }
        }
        {
            auto original = std::move(tx);  // only the producers' senders keep the channel open
        }
        threads.emplace_back([&] { side.run(); });
        threads.clear();  // joins: every producer is done

        ASSERT_EQ(consumer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        consumer.get();
        work.reset();
        runtime.join();

        for (int i = 0; i < producers * per_producer; ++i) {
            ASSERT_EQ(destroyed[i].load(), 1) << "item " << i << " round " << round;
            ASSERT_LE(received[i].load() + handed_back[i].load(), 1) << "item " << i << " round " << round;
            if (!drop_early) {
                ASSERT_EQ(received[i].load(), 1) << "item " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zanur

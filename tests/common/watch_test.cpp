#include "common/watch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async_support.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;

TEST(Watch, OneChangeWakesEveryReaderWithTheNewestValue) {
    asio::io_context ctx;
    auto [tx, rx] = watch<std::string>::channel("initial");
    std::vector<watch<std::string>::Receiver> readers{rx, rx, tx.subscribe()};
    std::vector<std::future<std::string>> seen;
    for (auto& r : readers) {
        seen.push_back(asio::co_spawn(
            ctx,
            [&r]() -> asio::awaitable<std::string> {
                if (!co_await r.changed()) co_return "closed";
                co_return r.get();
            },
            asio::use_future));
    }
    ctx.poll();  // every reader is now waiting
    std::jthread writer([&tx] { tx.send("second"); });
    for (auto& f : seen) {
        ASSERT_TRUE(test::run_until_ready(ctx, f));
        EXPECT_EQ(f.get(), "second");
    }
}

TEST(Watch, ReadersSeeOnlyTheNewestOfSeveralChanges) {
    auto [tx, rx] = watch<int>::channel(0);
    EXPECT_FALSE(rx.has_changed()) << "the initial value counts as seen";
    tx.send(1);
    tx.send(2);
    tx.modify([](int& v) { v += 1; });
    EXPECT_TRUE(rx.try_changed());
    EXPECT_EQ(rx.get(), 3);
    EXPECT_EQ(rx.try_changed().error(), RecvError::empty);
    EXPECT_EQ(rx.read([](const int& v) { return v * 2; }), 6);
}

TEST(Watch, CopiesKeepTheirOwnChangeMark) {
    auto [tx, rx] = watch<int>::channel(0);
    tx.send(1);
    auto copy = rx;  // inherits the unseen change
    ASSERT_TRUE(rx.try_changed());
    EXPECT_TRUE(copy.has_changed());
    ASSERT_TRUE(copy.try_changed());
    auto late = tx.subscribe();
    EXPECT_FALSE(late.has_changed());
}

TEST(Watch, DroppedSenderClosesAfterTheLastChangeIsSeen) {
    auto [tx, rx] = watch<int>::channel(0);
    tx.send(7);
    {
        auto gone = std::move(tx);
    }
    EXPECT_TRUE(rx.try_changed()) << "a change made before the close is still reported";
    EXPECT_EQ(rx.get(), 7);
    EXPECT_EQ(rx.try_changed().error(), RecvError::closed);
}

TEST(Watch, ChangedReturnsFalseWhenTheSenderGoesWhileWaiting) {
    asio::io_context ctx;
    auto [tx, rx] = watch<int>::channel(0);
    auto waiting = asio::co_spawn(ctx, [&rx]() -> asio::awaitable<bool> { co_return co_await rx.changed(); },
                                  asio::use_future);
    ctx.poll();
    std::jthread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
    ASSERT_TRUE(test::run_until_ready(ctx, waiting));
    EXPECT_FALSE(waiting.get());
}

}  // namespace
}  // namespace zanur

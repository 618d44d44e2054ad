#include "common/oneshot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "common/async_support.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;

TEST(Oneshot, ValueArrivesOnceThenReadsClosed) {
    auto [tx, rx] = oneshot<std::uint8_t>::channel();
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
    EXPECT_TRUE(tx.send(255));
    EXPECT_EQ(rx.try_recv().value(), 255);
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(Oneshot, DroppedSenderReadsAsClosedAndWakesTheWaiter) {
    asio::io_context ctx;
    auto [tx, rx] = oneshot<std::uint8_t>::channel();
    auto got = test::run_coro(ctx, [&, tx = std::move(tx)]() mutable -> asio::awaitable<std::optional<std::uint8_t>> {
        // Dropped from another task after the receiver has started waiting.
        asio::post(ctx, [tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
        co_return co_await rx.recv();
    });
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(rx.try_recv().error(), RecvError::closed);
}

TEST(Oneshot, SendAfterTheReceiverIsGoneHandsTheValueBack) {
    auto [tx, rx] = oneshot<std::unique_ptr<int>>::channel();
    EXPECT_FALSE(tx.is_closed());
    {
        auto gone = std::move(rx);
    }
    EXPECT_TRUE(tx.is_closed());
    auto r = tx.send(std::make_unique<int>(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SendError::closed);
    EXPECT_EQ(*r.take(), 5);
}

TEST(Oneshot, AReceiverDroppedAfterTheSendReleasesTheValue) {
    auto [tx, rx] = oneshot<std::shared_ptr<int>>::channel();
    auto value = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(value));
    EXPECT_EQ(value.use_count(), 2);
    {
        auto gone = std::move(rx);
    }
    EXPECT_EQ(value.use_count(), 1);
}

TEST(Oneshot, ValueFromAPlainThreadWakesACoroutine) {
    asio::io_context ctx;
    auto [tx, rx] = oneshot<int>::channel();
    std::jthread answerer;
    auto got = test::run_coro(ctx, [&, tx = std::move(tx)]() mutable -> asio::awaitable<std::optional<int>> {
        answerer = std::jthread([tx = std::move(tx)]() mutable { (void)tx.send(42); });
        co_return co_await rx.recv();
    });
    EXPECT_EQ(got, 42);
}

}  // namespace
}  // namespace zanur

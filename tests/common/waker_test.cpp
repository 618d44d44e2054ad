#include "common/waker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async_support.hpp"
#include "common/runtime.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Waker, ANotificationBeforeTheWaitIsKept) {
    asio::io_context ctx;
    auto reasons = test::run_coro(ctx, []() -> asio::awaitable<std::pair<WakeReason, WakeReason>> {
        Waker w(co_await asio::this_coro::executor);
        w.handle().notify();
        w.notify();  // two notifications before one wait make one wake-up
        const auto first = co_await w.wait_until(Waker::clock::now() + 60s);
        const auto second = co_await w.wait_until(Waker::clock::now() + 5ms);
        co_return std::pair{first, second};
    });
    EXPECT_EQ(reasons.first, WakeReason::notified);
    EXPECT_EQ(reasons.second, WakeReason::deadline);
}

TEST(Waker, DeadlineEndsTheWaitNoEarlier) {
    asio::io_context ctx;
    const auto deadline = Waker::clock::now() + 20ms;
    auto reason = test::run_coro(ctx, [deadline]() -> asio::awaitable<WakeReason> {
        Waker w(co_await asio::this_coro::executor);
        co_return co_await w.wait_until(deadline);
    });
    EXPECT_EQ(reason, WakeReason::deadline);
    EXPECT_GE(Waker::clock::now(), deadline);
}

TEST(Waker, PastDeadlineReturnsAtOnce) {
    asio::io_context ctx;
    auto reason = test::run_coro(ctx, []() -> asio::awaitable<WakeReason> {
        Waker w(co_await asio::this_coro::executor);
        co_return co_await w.wait_until(Waker::clock::now() - 1s);
    });
    EXPECT_EQ(reason, WakeReason::deadline);
}

TEST(Waker, NotificationFromAPlainThreadEndsAnUnboundedWait) {
    asio::io_context ctx;
    std::jthread notifier;
    auto reason = test::run_coro(ctx, [&]() -> asio::awaitable<WakeReason> {
        Waker w(co_await asio::this_coro::executor);
        notifier = std::jthread([h = w.handle()] { h.notify(); });
        co_return co_await w.wait();
    });
    EXPECT_EQ(reason, WakeReason::notified);
}

// A handle whose waker is gone, or that never had one, wakes nobody: not the waker now in the
// loop (the sanitizer builds also catch a touch of the freed waker).
TEST(Waker, HandleOutlivingItsWakerDoesNothing) {
    asio::io_context ctx;
    WakeHandle h;
    {
        Waker w(ctx.get_executor());
        h = w.handle();
    }
    auto reason = test::run_coro(ctx, [&]() -> asio::awaitable<WakeReason> {
        Waker current(co_await asio::this_coro::executor);
        h.notify();
        WakeHandle never_attached;
        never_attached.notify();
        co_return co_await current.wait_until(Waker::clock::now() + 20ms);
    });
    EXPECT_EQ(reason, WakeReason::deadline);
}

// A ping-pong where every item is announced by one notification, sent at the worst moments
// (between the loop's poll and its wait). A lost wake-up leaves the loop waiting forever,
// which the bounded run reports as a failure.
TEST(WakerStress, NoWakeUpIsLostBetweenPollAndWait) {
    constexpr std::uint64_t rounds = 20000;
    Runtime rt(1);
    std::atomic<std::uint64_t> produced{0}, consumed{0};
    std::promise<WakeHandle> handle;
    auto handle_ready = handle.get_future();
    std::jthread producer([&] {
        const WakeHandle h = handle_ready.get();
        for (std::uint64_t i = 1; i <= rounds; ++i) {
            while (consumed.load() + 1 < i) std::this_thread::yield();
            produced.store(i);
            h.notify();
        }
    });
    auto done = asio::co_spawn(
        asio::make_strand(rt.context()),
        [&]() -> asio::awaitable<std::uint64_t> {
            Waker w(co_await asio::this_coro::executor);
            handle.set_value(w.handle());
            std::uint64_t wakes = 0;
            while (consumed.load() < rounds) {
                const auto p = produced.load();
                if (p > consumed.load()) {
                    consumed.store(p);
                    continue;
                }
                co_await w.wait();
                ++wakes;
            }
            co_return wakes;
        },
        asio::use_future);
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "a wake-up was lost at " << consumed.load();
    EXPECT_LE(done.get(), rounds + 1);
}

}  // namespace
}  // namespace zanur

// next_end: the turns of a Select on a SteadyTime until one ends them. It sleeps until the
// table's earliest deadline when nothing is ready, goes on after turns that only handled
// something, and starts its polls at the first source or at a random one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/mpsc.hpp"
#include "common/runtime.hpp"
#include "common/select_loop.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Instant = SteadyTime::time_point;

TEST(NextEnd, SleepsUntilTheDeadlineAndReturnsTheEndingValue) {
    Runtime rt;
    auto time = std::make_shared<ManualTime>();
    auto [tx, rx] = mpsc<int>::unbounded();
    std::atomic<int> taken{0};
    const Instant deadline = time->now() + 5s;
    auto ended = asio::co_spawn(
        asio::make_strand(rt.context()),
        [&]() -> asio::awaitable<int> {
            Waker waker(co_await asio::this_coro::executor);
            rx.set_waker(waker.handle());
            Select<int> sources;
            sources.channel(rx, [&](int) { ++taken; });  // handled, the loop goes on
            sources.timer([&](Instant) { return std::optional(deadline); }, [](Instant) { return std::optional(7); });
            co_return co_await next_end(sources, *time, waker, SelectStart::random);
        },
        asio::use_future);
    ASSERT_TRUE(time->settle());
    ASSERT_TRUE(tx.try_send(1));
    time->advance(4'999ms);
    ASSERT_TRUE(time->settle());
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(ended.wait_for(0ms), std::future_status::timeout);
    time->advance(1ms);
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ended.get(), 7);
}

TEST(NextEnd, PollsFromTheFirstSourceOrFromARandomOne) {
    asio::io_context io;
    auto ends = [&](SelectStart start) {
        std::set<int> seen;
        auto done = asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                Waker waker(co_await asio::this_coro::executor);
                Select<int> sources;  // every source is always ready
                for (int i = 0; i < 4; ++i)
                    sources.source([i](Instant) { return Select<int>::Step::ended(i); });
                for (int turn = 0; turn < 200; ++turn)
                    seen.insert(co_await next_end(sources, *system_steady_time(), waker, start));
            },
            asio::use_future);
        io.restart();
        io.run();
        done.get();
        return seen;
    };
    EXPECT_EQ(ends(SelectStart::first), (std::set<int>{0}));
    EXPECT_EQ(ends(SelectStart::random), (std::set<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace zanur

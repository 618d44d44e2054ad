// SteadyTime: a select loop on a manual clock. Deadlines pass only when the test moves the
// time, and `settle` returns once the loop has handled everything due and everything sent
// before it, so a test needs no real sleep to see a timer fire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/mpsc.hpp"
#include "common/runtime.hpp"
#include "common/select.hpp"
#include "common/steady_time.hpp"
#include "common/waker.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(SteadyTime, TheSystemClockWaitsForTheDeadlineItself) {
    const auto time = system_steady_time();
    const auto before = std::chrono::steady_clock::now();
    const auto now = time->turn(WakeHandle{});
    EXPECT_GE(now, before);
    EXPECT_EQ(time->sleep_until(now + 1s), now + 1s);
}

// A loop with a timer 300 ms after its start and a channel; it ends when the channel closes.
struct TimedLoop {
    Runtime rt;
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    std::optional<mpsc<int>::Sender> tx;
    std::atomic<int> fired{0};
    std::atomic<int> taken{0};
    std::vector<int> items;  // read only after the loop ended
    std::future<void> done;

    TimedLoop() {
        auto [t, rx] = mpsc<int>::unbounded();
        tx.emplace(std::move(t));
        done = asio::co_spawn(
            asio::make_strand(rt.context()),
            [this, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
                Waker waker(co_await asio::this_coro::executor);
                rx.set_waker(waker.handle());
                std::optional<SteadyTime::time_point> deadline = time->now() + 300ms;
                struct Stop {};
                Select<Stop> sources;
                sources.channel(rx, [&](int v) { items.push_back(v); ++taken; }, []() -> std::optional<Stop> { return Stop{}; });
                sources.timer([&](SteadyTime::time_point) { return deadline; }, [&](SteadyTime::time_point) {
                    deadline.reset();
                    ++fired;
                });
                for (;;) {
                    const auto now = time->turn(waker.handle());
                    const auto turn = sources.poll(now);
                    if (turn.end) co_return;
                    if (!turn.handled) co_await waker.wait_until(time->sleep_until(sources.wait_deadline(now)));
                }
            },
            asio::use_future);
    }
};

TEST(ManualTime, ATimerFiresOnlyWhenTheTimeIsMovedPastIt) {
    TimedLoop loop;
    ASSERT_TRUE(loop.time->settle());
    EXPECT_EQ(loop.fired.load(), 0);
    loop.time->advance(299ms);
    ASSERT_TRUE(loop.time->settle());
    EXPECT_EQ(loop.fired.load(), 0);
    loop.time->advance(1ms);
    ASSERT_TRUE(loop.time->settle());
    EXPECT_EQ(loop.fired.load(), 1);
    loop.time->advance(1h);
    ASSERT_TRUE(loop.time->settle());
    EXPECT_EQ(loop.fired.load(), 1) << "the timer was not set again";
    loop.tx.reset();
    ASSERT_EQ(loop.done.wait_for(10s), std::future_status::ready);
}

// Items sent from another thread before `settle` are handled when it returns, however the
// loop's turns fell.
TEST(ManualTime, SettleReturnsAfterWhatWasSentBeforeIt) {
    TimedLoop loop;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(loop.tx->try_send(i));
        if (i % 3 == 0) loop.time->advance(1ms);
        ASSERT_TRUE(loop.time->settle());
        ASSERT_EQ(loop.taken.load(), i + 1);
    }
    EXPECT_EQ(loop.fired.load(), 0);  // 67 ms in all
    loop.tx.reset();
    ASSERT_EQ(loop.done.wait_for(10s), std::future_status::ready);
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i) expected.push_back(i);
    EXPECT_EQ(loop.items, expected);
}

}  // namespace
}  // namespace zanur

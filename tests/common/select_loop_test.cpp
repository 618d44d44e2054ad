// The select-loop pattern that the engine and the peer sessions follow: poll every source
// with try_recv in a defined order, take one item per turn, and otherwise wait on one
// Waker until the earliest deadline. Nothing is raced, so nothing is lost.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async_support.hpp"
#include "common/clock.hpp"
#include "common/fast_random.hpp"
#include "common/interval.hpp"
#include "common/mpsc.hpp"
#include "common/runtime.hpp"
#include "common/waker.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = Waker::clock;

enum Branch : int { A = 0, B = 1, C = 2, Tick = 3 };

struct Event {
    int branch;
    int value;
    bool operator==(const Event&) const = default;
};

// The order of a select: fixed priority (branch 0 first), or a random start drawn every turn.
struct Order {
    RandomSource* random = nullptr;  // none: fixed
    std::size_t start(std::size_t branches) const {
        return random ? *random->below(static_cast<std::uint32_t>(branches)) : 0;
    }
};

// Three channels and a tick. The loop ends when the three channels are closed and drained
// and `ticks_wanted` ticks were taken. A closed channel is no longer polled, so the loop
// never spins on it.
asio::awaitable<std::vector<Event>> select_loop(std::array<mpsc<int>::Receiver, 3>& sources, Interval& tick,
                                                int ticks_wanted, Order order) {
    Waker waker(co_await asio::this_coro::executor);
    for (auto& s : sources) s.set_waker(waker.handle());
    std::array<bool, 3> open{true, true, true};
    std::vector<Event> log;
    int ticks = 0;
    for (;;) {
        if (!open[A] && !open[B] && !open[C] && ticks >= ticks_wanted) co_return log;
        const std::size_t start = order.start(4);
        bool took = false;
        for (std::size_t k = 0; k < 4 && !took; ++k) {
            const auto branch = (start + k) % 4;
            if (branch == Tick) {
                if (ticks < ticks_wanted && tick.take(Clock::now())) {
                    log.push_back({Tick, ticks++});
                    took = true;
                }
                continue;
            }
            if (!open[branch]) continue;
            auto r = sources[branch].try_recv();
            if (r) {
                log.push_back({static_cast<int>(branch), *r});
                took = true;
            } else if (r.error() == RecvError::closed) {
                open[branch] = false;
                took = true;  // the end of a source is this turn's outcome
            }
        }
        if (!took) co_await waker.wait_until(ticks < ticks_wanted ? tick.deadline() : Clock::time_point::max());
    }
}

// Scripted draws for the random start.
class ScriptedStarts final : public RandomSource {
public:
    explicit ScriptedStarts(std::deque<std::uint32_t> s) : starts_(std::move(s)) {}
    bool fill(std::span<std::uint8_t>) override { return false; }
    std::optional<std::uint32_t> below(std::uint32_t n) override {
        if (starts_.empty()) return 0u;
        const auto v = starts_.front() % n;
        starts_.pop_front();
        return v;
    }

private:
    std::deque<std::uint32_t> starts_;
};

// Queues the values on three channels and closes them, so every source is ready at once.
std::array<mpsc<int>::Receiver, 3> ready_sources(const std::array<std::vector<int>, 3>& values) {
    auto [a_tx, a] = mpsc<int>::unbounded();
    auto [b_tx, b] = mpsc<int>::unbounded();
    auto [c_tx, c] = mpsc<int>::unbounded();
    std::array<mpsc<int>::Sender*, 3> tx{&a_tx, &b_tx, &c_tx};
    for (int s = 0; s < 3; ++s)
        for (int v : values[s]) (void)tx[s]->try_send(v);
    return {std::move(a), std::move(b), std::move(c)};
}

TEST(SelectLoop, FixedOrderTakesOneItemPerTurnByPriority) {
    asio::io_context ctx;
    auto sources = ready_sources({{{1, 2}, {10, 11}, {20}}});
    Interval tick(Clock::now(), 1h);  // one expiry due at once
    auto log = test::run_coro(ctx, [&] { return select_loop(sources, tick, 1, Order{}); });
    // Branch 0 drains first; the due tick waits until every channel has had its turn,
    // and the closures show up as turns without an event.
    const std::vector<Event> expected{{A, 1}, {A, 2}, {B, 10}, {B, 11}, {C, 20}, {Tick, 0}};
    EXPECT_EQ(log, expected);
}

TEST(SelectLoop, RandomStartPollsCyclicallyFromTheDrawnBranch) {
    asio::io_context ctx;
    auto sources = ready_sources({{{1, 2}, {10, 11}, {20}}});
    Interval tick(Clock::now(), 1h);
    // Starts: C, Tick, B, A, then C again, which is drained and closed, so that turn ends
    // with its closure; then branch 0 first until the end.
    ScriptedStarts starts({2, 3, 1, 0, 2});
    auto log = test::run_coro(ctx, [&] { return select_loop(sources, tick, 1, Order{&starts}); });
    const std::vector<Event> expected{{C, 20}, {Tick, 0}, {B, 10}, {A, 1}, {A, 2}, {B, 11}};
    EXPECT_EQ(log, expected);
}

TEST(SelectLoop, RandomStartKeepsABurstFromHoldingBackTheOthers) {
    std::array<std::vector<int>, 3> values;
    for (int i = 0; i < 1000; ++i) values[A].push_back(i);
    for (int i = 0; i < 10; ++i) values[B].push_back(i), values[C].push_back(i);
    auto position_of_last_b = [](const std::vector<Event>& log) {
        std::size_t pos = 0;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].branch == B) pos = i;
        return pos;
    };
    asio::io_context ctx;
    Interval never(Clock::now() + 1h, 1h);
    auto fixed_sources = ready_sources(values);
    auto fixed = test::run_coro(ctx, [&] { return select_loop(fixed_sources, never, 0, Order{}); });
    EXPECT_GE(position_of_last_b(fixed), 1000u) << "fixed priority: A's burst goes first";

    auto random_sources = ready_sources(values);
    auto random = test::run_coro(
        ctx, [&] { return select_loop(random_sources, never, 0, Order{&thread_fast_random()}); });
    ASSERT_EQ(random.size(), 1020u);
    // With a uniform start over four branches, B wins at least one turn in four while it has
    // items: its 10 items are done long before A's 1000.
    EXPECT_LT(position_of_last_b(random), 200u);
}

// Three producer threads write while the loop runs on the two-thread runtime; several
// sources are often ready in the same turn. Every item arrives once, in its source's order,
// and the ticks keep coming while the channels are busy.
TEST(SelectLoopStress, NothingIsLostWhenSeveralSourcesAreReadyInOneTurn) {
    constexpr int per_source = 20000;
    for (bool random : {false, true}) {
        Runtime rt(1);
        auto [a_tx, a] = mpsc<int>::bounded(64);
        auto [b_tx, b] = mpsc<int>::unbounded();
        auto [c_tx, c] = mpsc<int>::unbounded();
        std::array<mpsc<int>::Receiver, 3> sources{std::move(a), std::move(b), std::move(c)};
        Interval tick(Clock::now(), 1ms);
        auto done = asio::co_spawn(
            asio::make_strand(rt.context()),
            [&]() -> asio::awaitable<std::vector<Event>> {
                co_return co_await select_loop(sources, tick, 3,
                                               random ? Order{&thread_fast_random()} : Order{});
            },
            asio::use_future);
        {
            std::vector<std::jthread> producers;
            for (auto* tx : {&a_tx, &b_tx, &c_tx}) {
                producers.emplace_back([tx = std::move(*tx)]() mutable {
                    for (int i = 0; i < per_source; ++i) {
                        int v = i;
                        for (;;) {
                            auto r = tx.try_send(v);
                            if (r) break;
                            ASSERT_EQ(r.error(), SendError::full);
                            v = r.take();
                            std::this_thread::yield();
                        }
                    }
                });
            }
        }
        ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
        const auto log = done.get();
        std::array<int, 4> next{0, 0, 0, 0};
        for (const auto& e : log) {
            ASSERT_EQ(e.value, next[e.branch]) << "branch " << e.branch << (random ? " random" : " fixed");
            ++next[e.branch];
        }
        EXPECT_EQ(next[A], per_source);
        EXPECT_EQ(next[B], per_source);
        EXPECT_EQ(next[C], per_source);
        EXPECT_EQ(next[Tick], 3);
    }
}

TEST(Interval, MissedPeriodsComeBackToBackAndNoneIsSkipped) {
    const auto t0 = Clock::time_point{} + 1h;
    Interval tick(t0, 1s);
    EXPECT_FALSE(tick.take(t0 - 1ms));
    EXPECT_TRUE(tick.take(t0));  // first expiry at once
    EXPECT_EQ(tick.deadline(), t0 + 1s);
    // The loop was busy for 3.5 s: three expiries are due and come one after another.
    const auto late = t0 + 3500ms;
    int burst = 0;
    while (tick.take(late)) ++burst;
    EXPECT_EQ(burst, 3);
    EXPECT_EQ(tick.deadline(), t0 + 4s) << "the schedule keeps its phase";
}

TEST(FastRandom, DrawsAreInRangeAndCoverIt) {
    auto& r = thread_fast_random();
    std::array<int, 5> seen{};
    for (int i = 0; i < 5000; ++i) {
        const auto v = r.below(5);
        ASSERT_TRUE(v.has_value());
        ASSERT_LT(*v, 5u);
        ++seen[*v];
    }
    for (int n : seen) EXPECT_GT(n, 800);  // 1000 expected each; far from the tails
    EXPECT_EQ(r.below(0), 0u);
    EXPECT_EQ(r.below(1), 0u);
}

}  // namespace
}  // namespace zanur

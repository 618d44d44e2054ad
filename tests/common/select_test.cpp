// Select<End>: the table of sources a select loop polls. Order and random start, closed
// channels left out, ends from handlers and closures, conditions, deadlines, and nothing lost
// while producer threads write during the loop.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/broadcast.hpp"
#include "common/clock.hpp"
#include "common/interval.hpp"
#include "common/mpsc.hpp"
#include "common/oneshot.hpp"
#include "common/runtime.hpp"
#include "common/select.hpp"
#include "common/waker.hpp"
#include "common/watch.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;
using Turn = Select<std::string>::Turn;

const Instant t0 = Instant{} + 1h;

struct Log {
    std::vector<std::string> seen;
    void operator()(std::string s) { seen.push_back(std::move(s)); }
};

TEST(Select, SourcesAreTakenOnePerTurnInTableOrderAndClosedOnesAreLeftOut) {
    auto [a_tx, a] = mpsc<int>::unbounded();
    auto [b_tx, b] = mpsc<int>::unbounded();
    (void)a_tx.try_send(1);
    (void)a_tx.try_send(2);
    (void)b_tx.try_send(10);
    { auto gone = std::move(a_tx); }
    Log log;
    int polls_of_a = 0;
    Select<std::string> select;
    select.channel(a, [&](int v) { log("a" + std::to_string(v)); })
        .source([&](Instant) { ++polls_of_a; return Select<std::string>::Step::idle(); })
        .channel(b, [&](int v) { log("b" + std::to_string(v)); });
    std::vector<Turn> turns;
    for (int i = 0; i < 5; ++i) turns.push_back(select.poll(t0));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"a1", "a2", "b10"}));
    // The closure of `a` takes a turn of its own; then `a` is never polled again.
    EXPECT_TRUE(turns[2].handled);
    EXPECT_FALSE(turns[4].handled);
    EXPECT_EQ(polls_of_a, 2) << "the custom source is reached after a closed, then after an idle";
    (void)b_tx.try_send(11);
    EXPECT_TRUE(select.poll(t0).handled);
    EXPECT_EQ(log.seen.back(), "b11");
}

TEST(Select, TheStartRotatesTheOrder) {
    auto [a_tx, a] = mpsc<int>::unbounded();
    auto [b_tx, b] = mpsc<int>::unbounded();
    auto [c_tx, c] = mpsc<int>::unbounded();
    for (int i = 0; i < 2; ++i) (void)a_tx.try_send(i), (void)b_tx.try_send(i), (void)c_tx.try_send(i);
    Log log;
    Select<std::string> select;
    select.channel(a, [&](int) { log("a"); }).channel(b, [&](int) { log("b"); }).channel(c, [&](int) { log("c"); });
    for (std::size_t start : {2u, 1u, 5u, 0u, 4u}) select.poll(t0, start);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"c", "b", "c", "a", "b"}));
}

// Draws given in advance; nothing once they run out, as a failed source would.
class ScriptedDraws final : public RandomSource {
public:
    explicit ScriptedDraws(std::vector<std::uint32_t> draws) : draws_(std::move(draws)) {}
    bool fill(std::span<std::uint8_t>) override { return false; }
    std::optional<std::uint32_t> below(std::uint32_t n) override {
        bounds.push_back(n);
        if (next_ == draws_.size()) return std::nullopt;
        return draws_[next_++];
    }
    std::vector<std::uint32_t> bounds;

private:
    std::vector<std::uint32_t> draws_;
    std::size_t next_ = 0;
};

TEST(Select, AFairPollStartsAtADrawOverTheWholeTable) {
    auto [a_tx, a] = mpsc<int>::unbounded();
    auto [b_tx, b] = mpsc<int>::unbounded();
    auto [c_tx, c] = mpsc<int>::unbounded();
    for (int i = 0; i < 3; ++i) (void)a_tx.try_send(i), (void)b_tx.try_send(i), (void)c_tx.try_send(i);
    { auto gone = std::move(b_tx); }
    Log log;
    Select<std::string> select;
    select.channel(a, [&](int) { log("a"); }).channel(b, [&](int) { log("b"); }).channel(c, [&](int) { log("c"); });
    ScriptedDraws draws({2, 1, 1, 1, 1, 1});
    for (int i = 0; i < 7; ++i) select.poll_fair(t0, draws);
    // The draws cover every source, also after `b` closed (which takes a turn) and was left
    // out; a draw of `b` then falls to the next source. Once the draws fail, the poll starts
    // at the first.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"c", "b", "b", "b", "c", "a"}));
    EXPECT_EQ(draws.bounds, (std::vector<std::uint32_t>(7, 3)));
}

TEST(Select, HandlersAndClosuresEndTheLoopWithTheirValue) {
    struct Case {
        const char* name;
        bool close;
        int item;
        std::optional<std::string> end;
    };
    const std::vector<Case> cases = {
        {"item that goes on", false, 1, std::nullopt},
        {"item that ends", false, 0, "zero"},
        {"closed channel", true, 0, "closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = mpsc<int>::unbounded();
        if (c.close) { auto gone = std::move(tx); }
        else (void)tx.try_send(c.item);
        Select<std::string> select;
        select.channel(
            rx, [](int v) -> std::optional<std::string> { return v == 0 ? std::optional<std::string>("zero") : std::nullopt; },
            []() -> std::optional<std::string> { return "closed"; });
        const auto turn = select.poll(t0);
        EXPECT_TRUE(turn.handled);
        EXPECT_EQ(turn.end, c.end);
    }
}

TEST(Select, OptionalReceiversAreResetWhenClosedAndPolledAgainWhenReplaced) {
    std::optional<mpsc<int>::Receiver> rx;
    Log log;
    Select<std::string> select;
    select.channel(rx, [&](int v) { log(std::to_string(v)); });
    EXPECT_FALSE(select.poll(t0).handled) << "no receiver yet";
    {
        auto [tx, r] = mpsc<int>::unbounded();
        rx = std::move(r);
        (void)tx.try_send(1);
    }
    EXPECT_TRUE(select.poll(t0).handled);
    EXPECT_TRUE(select.poll(t0).handled) << "the closure";
    EXPECT_FALSE(rx.has_value());
    auto [tx, r] = mpsc<int>::unbounded();
    rx = std::move(r);
    (void)tx.try_send(2);
    EXPECT_TRUE(select.poll(t0).handled);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"1", "2"}));
}

TEST(Select, WatchesBroadcastsAndOneshotsFitTheSameTable) {
    auto [status_tx, status] = watch<int>::channel(0);
    auto [frames_tx, first] = broadcast<int>::channel(2);
    auto frames = frames_tx.subscribe();
    auto [answer_tx, answer] = oneshot<int>::channel();
    Log log;
    Select<std::string> select;
    select.latest(status, [&] { log("status " + std::to_string(status.get())); })
        .channel(frames, [&](int f) { log("frame " + std::to_string(f)); })
        .channel(answer, [&](int a) { log("answer " + std::to_string(a)); });
    status_tx.send(3);
    for (int f = 1; f <= 3; ++f) (void)frames_tx.send(f);  // one more than the ring holds
    (void)answer_tx.send(7);
    while (select.poll(t0).handled) {
    }
    // The lag takes a turn and the frames resume at the oldest kept; the oneshot's end after
    // its answer leaves it out.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"status 3", "frame 2", "frame 3", "answer 7"}));
    { auto gone = std::move(status_tx); }
    EXPECT_TRUE(select.poll(t0).handled);
    EXPECT_FALSE(select.poll(t0).handled);
    EXPECT_EQ(status.get(), 3) << "the receiver keeps the last value";
}

TEST(Select, TimersConditionsAndTheWaitDeadline) {
    std::optional<Instant> retry = t0 + 5s;
    bool paused = true;
    Interval tick(t0 + 2s, 10s);
    Log log;
    Select<std::string> select;
    select.timer([&](Instant) { return retry; }, [&](Instant now) { log("retry"); retry = now + 20s; })
        .every(tick, [&](Instant) { log("tick"); })
        .timer([&](Instant) { return std::optional<Instant>(t0 + 1s); }, [&](Instant) { log("paused"); })
        .when([&] { return !paused; });
    EXPECT_FALSE(select.poll(t0).handled);
    EXPECT_EQ(select.wait_deadline(t0), t0 + 2s) << "a source sitting out adds no deadline";
    EXPECT_TRUE(select.poll(t0 + 6s).handled);
    EXPECT_TRUE(select.poll(t0 + 6s).handled);
    EXPECT_FALSE(select.poll(t0 + 6s).handled);
    EXPECT_EQ(select.wait_deadline(t0 + 6s), t0 + 12s);
    paused = false;
    EXPECT_EQ(select.wait_deadline(t0 + 6s), t0 + 1s);
    EXPECT_TRUE(select.poll(t0 + 6s).handled);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"retry", "tick", "paused"}));
    retry.reset();
    Select<std::string> empty;
    EXPECT_EQ(empty.wait_deadline(t0), Instant::max());
}

// Three producer threads write while the loop runs on the two-thread runtime with a random
// start each turn: every item arrives once and in its channel's order, and the loop ends when
// the three channels closed.
TEST(SelectStress, NothingIsLostWhileProducersWrite) {
    constexpr int per_source = 20000;
    Runtime rt;
    std::vector<mpsc<int>::Receiver> rx;
    std::array<std::optional<mpsc<int>::Sender>, 3> tx;
    for (int i = 0; i < 3; ++i) {
        auto [t, r] = i == 0 ? mpsc<int>::bounded(64) : mpsc<int>::unbounded();
        tx[i].emplace(std::move(t));
        rx.push_back(std::move(r));
    }
    auto done = asio::co_spawn(
        asio::make_strand(rt.context()),
        [&]() -> asio::awaitable<std::array<std::vector<int>, 3>> {
            Waker waker(co_await asio::this_coro::executor);
            for (auto& r : rx) r.set_waker(waker.handle());
            std::array<std::vector<int>, 3> got;
            int open = 3;
            Select<bool> select;
            for (int i = 0; i < 3; ++i)
                select.channel(rx[i], [&got, i](int v) { got[i].push_back(v); },
                               [&open]() -> std::optional<bool> {
                                   if (--open == 0) return true;
                                   return std::nullopt;
                               });
            std::size_t start = 0;
            for (;;) {
                const auto turn = select.poll(Waker::clock::now(), start++);
                if (turn.end) co_return got;
                if (!turn.handled) co_await waker.wait_until(select.wait_deadline(Waker::clock::now()));
            }
        },
        asio::use_future);
    {
        std::vector<std::jthread> producers;
        for (auto& t : tx) {
            producers.emplace_back([s = std::move(*t)]() mutable {
                for (int i = 0; i < per_source; ++i) {
                    int v = i;
                    for (;;) {
                        auto r = s.try_send(v);
                        if (r) break;
                        v = r.take();
                        std::this_thread::yield();
                    }
                }
            });
            t.reset();
        }
    }
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    const auto got = done.get();
    for (const auto& g : got) {
        ASSERT_EQ(g.size(), std::size_t(per_source));
        for (int i = 0; i < per_source; ++i) ASSERT_EQ(g[i], i);
    }
}

}  // namespace
}  // namespace zanur

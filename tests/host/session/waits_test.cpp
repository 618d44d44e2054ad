// The waits before the active phase run on the session's SteadyTime: with a manual clock, a
// deadline passes when the test moves the time, and never before.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "common/oneshot.hpp"
#include "common/runtime.hpp"
#include "common/steady_time.hpp"
#include "host/net/duplex_support.hpp"
#include "host/session/session_io.hpp"
#include "host/session/waits.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace session = host::session;
using Transport = std::shared_ptr<host::net::ByteTransport>;
using Time = std::shared_ptr<const SteadyTime>;

asio::awaitable<session::WaitEnd> wait_for_answer(Transport t, host::core::SessionReceiver* commands, Time time,
                                                  oneshot<host::core::ConsentAnswer>::Receiver answer,
                                                            std::chrono::milliseconds timeout) {
    session::SessionIo io(co_await asio::this_coro::executor, t, *commands, time);
    session::WaitRecord<host::core::ConsentAnswer> record{std::move(answer), time->now() + timeout};
    session::BranchDone done = 0;
    const auto out = co_await session::await_answer(record, io, done);
    io.pump.stop();
    co_return out.kind;
}

asio::awaitable<session::FrameOrOrder::Kind> wait_for_frame(Transport t, host::core::SessionReceiver* commands, Time time,
                                                            std::chrono::milliseconds timeout) {
    session::SessionIo io(co_await asio::this_coro::executor, t, *commands, time);
    const auto out = co_await session::next_frame_or_order(io, time->now() + timeout);
    io.pump.stop();
    co_return out.kind;
}

// The end of a consent wait that lets by the controller being replaced, and whether it ended
// on a stop order.
bool replaced_is_let_by(const host::core::EngineToPeer& order) {
    return std::holds_alternative<host::core::to_peer::Replaced>(order);
}

asio::awaitable<std::pair<session::WaitEnd, bool>> wait_letting_by(Transport t, host::core::SessionReceiver* commands,
                                                                   Time time,
                                                                   oneshot<host::core::ConsentAnswer>::Receiver answer,
                                                                   std::chrono::milliseconds timeout) {
    session::SessionIo io(co_await asio::this_coro::executor, t, *commands, time);
    session::WaitRecord<host::core::ConsentAnswer> record{std::move(answer), time->now() + timeout};
    const auto out = co_await session::wait_for_answer(record, io, replaced_is_let_by);
    io.pump.stop();
    co_return std::pair{out.kind, out.order && std::holds_alternative<host::core::to_peer::Stop>(*out.order)};
}

// True when the deadline cut the sleep short.
asio::awaitable<bool> sleep(Transport t, host::core::SessionReceiver* commands, Time time, std::chrono::milliseconds length,
                            std::chrono::milliseconds deadline) {
    session::SessionIo io(co_await asio::this_coro::executor, t, *commands, time);
    const auto start = time->now();
    const bool cut = co_await session::sleep_until(io, start + length, start + deadline);
    io.pump.stop();
    co_return cut;
}

struct Waits {
    Runtime rt;
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    std::pair<host::core::SessionSender, host::core::SessionReceiver> orders =
        mpsc<host::core::EngineToPeer>::unbounded();
    Transport transport;
    std::optional<test::DuplexEnd> controller;

    Waits() {
        auto [t, end] = test::make_duplex(rt.context().get_executor());
        transport = std::move(t);
        controller.emplace(std::move(end));
    }
    auto strand() { return asio::make_strand(rt.context().get_executor()); }
    std::future<session::WaitEnd> consent_wait(oneshot<host::core::ConsentAnswer>::Receiver answer,
                                               std::chrono::milliseconds timeout) {
        return asio::co_spawn(strand(), wait_for_answer(transport, &orders.second, time, std::move(answer), timeout),
                              asio::use_future);
    }

    std::future<std::pair<session::WaitEnd, bool>> consent_wait_letting_by(
        oneshot<host::core::ConsentAnswer>::Receiver answer, std::chrono::milliseconds timeout) {
        return asio::co_spawn(strand(), wait_letting_by(transport, &orders.second, time, std::move(answer), timeout),
                              asio::use_future);
    }

    // Lets the wait reach its sleep, then checks that it is still waiting.
    template <class T>
    bool still_waiting(std::future<T>& f) {
        EXPECT_TRUE(time->settle());
        return f.wait_for(0ms) == std::future_status::timeout;
    }
};

TEST(SessionWaits, TheConsentDeadlinePassesOnlyWhenTheSessionClockDoes) {
    Waits w;
    auto [tx, rx] = oneshot<host::core::ConsentAnswer>::channel();
    auto done = w.consent_wait(std::move(rx), 30s);
    ASSERT_TRUE(w.still_waiting(done));
    w.time->advance(29s);
    ASSERT_TRUE(w.still_waiting(done));
    w.time->advance(1s);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get(), session::WaitEnd::deadline);
}

TEST(SessionWaits, AnAnswerBeforeTheDeadlineEndsTheWait) {
    Waits w;
    auto [tx, rx] = oneshot<host::core::ConsentAnswer>::channel();
    auto done = w.consent_wait(std::move(rx), 30s);
    ASSERT_TRUE(w.still_waiting(done));
    ASSERT_TRUE(tx.send(host::core::ConsentAnswer::Allow));
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get(), session::WaitEnd::answer);
}

TEST(SessionWaits, OrdersLetByAreDroppedAndTheWaitKeepsItsDeadline) {
    Waits w;
    auto [tx, rx] = oneshot<host::core::ConsentAnswer>::channel();
    auto done = w.consent_wait_letting_by(std::move(rx), 30s);
    ASSERT_TRUE(w.still_waiting(done));
    w.time->advance(20s);
    ASSERT_TRUE(w.orders.first.try_send(host::core::to_peer::Replaced{}));
    ASSERT_TRUE(w.still_waiting(done)) << "an order let by goes unseen";
    w.time->advance(9s);
    ASSERT_TRUE(w.still_waiting(done));
    w.time->advance(1s);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get(), std::pair(session::WaitEnd::deadline, false)) << "the first deadline still holds";
}

TEST(SessionWaits, AnOrderNotLetByEndsTheWait) {
    Waits w;
    auto [tx, rx] = oneshot<host::core::ConsentAnswer>::channel();
    auto done = w.consent_wait_letting_by(std::move(rx), 30s);
    ASSERT_TRUE(w.still_waiting(done));
    ASSERT_TRUE(w.orders.first.try_send(host::core::to_peer::Replaced{}));
    ASSERT_TRUE(w.orders.first.try_send(
        host::core::to_peer::Stop{host::core::GoodbyeCode::StoppedOnHost, host::core::SessionEndReason::StoppedOnHost}));
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get(), std::pair(session::WaitEnd::order, true));
}

TEST(SessionWaits, TheHandshakesFrameWaitEndsAtItsDeadlineOnTheSessionClock) {
    Waits w;
    auto done = asio::co_spawn(w.strand(), wait_for_frame(w.transport, &w.orders.second, w.time, 10s), asio::use_future);
    ASSERT_TRUE(w.still_waiting(done));
    w.time->advance(10s);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get(), session::FrameOrOrder::Kind::deadline);
}

TEST(SessionWaits, ASleepEndsWhenTheSessionClockReachesItsEndAndSaysWhetherTheDeadlineCutIt) {
    struct Case {
        std::chrono::milliseconds length, deadline;
        bool cut;
    };
    for (const Case c : {Case{2s, 10s, false}, Case{10s, 2s, true}}) {
        Waits w;
        auto done = asio::co_spawn(w.strand(), sleep(w.transport, &w.orders.second, w.time, c.length, c.deadline),
                                   asio::use_future);
        ASSERT_TRUE(w.still_waiting(done));
        w.time->advance(std::min(c.length, c.deadline) - 1ms);
        ASSERT_TRUE(w.still_waiting(done));
        w.time->advance(1ms);
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(done.get(), c.cut) << c.length.count() << " ms against " << c.deadline.count() << " ms";
    }
}

}  // namespace
}  // namespace zanur

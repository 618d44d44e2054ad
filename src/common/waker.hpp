// Waker: the one thing a select loop waits on. Sources that the loop polls with try_recv
// notify it (through a WakeHandle) when they gain an item, a value or their end; the loop
// polls all sources, and when none is ready waits on the Waker until a notification or its
// earliest deadline. A notification that arrives while the loop is polling is kept, so the
// next wait returns at once: nothing is lost between a poll and a wait.
//
//   zanur::Waker waker(co_await boost::asio::this_coro::executor);
//   inbox.set_waker(waker.handle());
//   commands.set_waker(waker.handle());
//   for (;;) {
//       if (auto c = inbox.try_recv()) { handle(std::move(*c)); continue; }
//       if (auto c = commands.try_recv()) { handle(std::move(*c)); continue; }
//       if (tick.take(Waker::clock::now())) { on_tick(); continue; }
//       co_await waker.wait_until(tick.deadline());
//   }
//
// One coroutine waits on a Waker at a time; notifications may come from any thread.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/wake_handle.hpp"

namespace zanur {

enum class WakeReason {
    notified,  // a source (or a direct notify) asked for a poll
    deadline,  // the deadline passed first
};

class Waker {
public:
    using clock = std::chrono::steady_clock;

    // The Waker's timer runs on `executor`; the waiting coroutine may run anywhere.
    explicit Waker(const boost::asio::any_io_executor& executor);
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // A handle to give to the sources; it does not keep the Waker alive.
    WakeHandle handle() const;
    // Same as notifying through a handle.
    void notify() const;

    // Waits until notified. Returns at once when a notification came since the last wait.
    boost::asio::awaitable<WakeReason> wait();
    // Waits until notified or until `deadline`; a deadline already past returns at once.
    boost::asio::awaitable<WakeReason> wait_until(clock::time_point deadline);

private:
    std::shared_ptr<detail::WakerState> state_;
};

}  // namespace zanur

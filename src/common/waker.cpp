#include "common/waker.hpp"

#include <mutex>

#include <boost/asio/async_result.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zanur {

namespace detail {

// The timer is touched only under `mutex`: the waiting coroutine arms it, notifiers on
// other threads cancel it. Asio timers are not safe for concurrent use on their own.
struct WakerState {
    explicit WakerState(const boost::asio::any_io_executor& ex) : timer(ex) {}

    void notify() {
        std::lock_guard guard(mutex);
        if (notified) return;
        notified = true;
        if (armed) timer.cancel();
    }

    std::mutex mutex;
    bool notified = false;
    bool armed = false;
    boost::asio::steady_timer timer;
};

}  // namespace detail

void WakeHandle::notify() const {
    if (auto s = state_.lock()) s->notify();
}

Waker::Waker(const boost::asio::any_io_executor& executor)
    : state_(std::make_shared<detail::WakerState>(executor)) {}

Waker::~Waker() = default;

WakeHandle Waker::handle() const { return WakeHandle(state_); }

void Waker::notify() const { state_->notify(); }

boost::asio::awaitable<WakeReason> Waker::wait() { return wait_until(clock::time_point::max()); }

boost::asio::awaitable<WakeReason> Waker::wait_until(clock::time_point deadline) {
    // The frame keeps the state alive even if the Waker is destroyed by someone else.
    auto st = state_;
    {
        std::lock_guard guard(st->mutex);
        if (st->notified) {
            st->notified = false;
            co_return WakeReason::notified;
        }
    }
    if (deadline != clock::time_point::max() && deadline <= clock::now()) co_return WakeReason::deadline;

    boost::system::error_code ec;
    auto token = boost::asio::redirect_error(boost::asio::use_awaitable, ec);
    // The initiation captures only plain values: `st` in this frame keeps the state alive.
    detail::WakerState* raw = st.get();
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [raw, deadline](auto handler) {
            std::lock_guard guard(raw->mutex);
            raw->timer.expires_at(deadline);
            raw->timer.async_wait(std::move(handler));
            raw->armed = true;
            // A notification between the check above and here must still end this wait.
            if (raw->notified) raw->timer.cancel();
        },
        token);

    std::lock_guard guard(st->mutex);
    st->armed = false;
    // The loop polls every source after this, so a notification that raced the deadline
    // is consumed here without loss: whatever it announced is visible to that poll.
    const bool was_notified = st->notified;
    st->notified = false;
    co_return (was_notified || ec == boost::asio::error::operation_aborted) ? WakeReason::notified
                                                                             : WakeReason::deadline;
}

}  // namespace zanur

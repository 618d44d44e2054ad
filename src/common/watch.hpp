// watch<T>: a latest-value channel. The sender replaces the value; every receiver reads the
// newest one and learns, once per change, that it changed. Intermediate values may be skipped.
//
//   auto [status_tx, status_rx] = zanur::watch<Status>::channel(Status{});
//   status_tx.send(next);                                  // wakes every receiver
//   auto copy = status_rx;                                 // another reader, own change mark
//   if (status_rx.try_changed()) refresh(status_rx.get()); // in a select loop
//   status_rx.read([](const Status& s) { use(s); });       // under the read lock, no copy
//   while (co_await status_rx.changed()) refresh(status_rx.get());
//
// When the sender goes, receivers keep the last value and `try_changed` reports `closed`
// once they have seen it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/channel_error.hpp"
#include "common/result.hpp"
#include "common/waker.hpp"

namespace zanur {

template <class T>
struct watch {
    class Sender;
    class Receiver;

    static std::pair<Sender, Receiver> channel(T initial) {
        auto st = std::make_shared<State>(std::move(initial));
        return {Sender(st), Receiver(st)};
    }

private:
    struct State {
        explicit State(T v) : value(std::move(v)) {}

        // Value and version under a reader-writer lock so that readers do not block each other.
        mutable std::shared_mutex value_mutex;
        T value;
        std::uint64_t version = 0;
        bool closed = false;

        // Receivers' wakers, by receiver id; separate lock so that a wake-up never waits on readers.
        std::mutex wakers_mutex;
        std::uint64_t next_id = 0;
        std::vector<std::pair<std::uint64_t, WakeHandle>> wakers;

        std::uint64_t add_receiver() {
            std::lock_guard g(wakers_mutex);
            const auto id = next_id++;
            wakers.emplace_back(id, WakeHandle());
            return id;
        }
        void remove_receiver(std::uint64_t id) {
            std::lock_guard g(wakers_mutex);
            std::erase_if(wakers, [id](const auto& e) { return e.first == id; });
        }
        void set_waker(std::uint64_t id, const WakeHandle& h) {
            std::lock_guard g(wakers_mutex);
            for (auto& e : wakers)
                if (e.first == id) e.second = h;
        }
        void wake_all() {
            std::lock_guard g(wakers_mutex);
            for (const auto& e : wakers) e.second.notify();
        }
    };
    using StatePtr = std::shared_ptr<State>;

public:
    // The one writer. Dropping it closes the channel; share it with a shared_ptr if needed.
    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                release();
                st_ = std::move(o.st_);
            }
            return *this;
        }
        ~Sender() { release(); }

        // Replaces the value and wakes every receiver.
        void send(T value) {
            {
                std::unique_lock g(st_->value_mutex);
                using std::swap;
                swap(st_->value, value);  // the replaced value is destroyed after the lock
                ++st_->version;
            }
            st_->wake_all();
        }

        // Changes the value in place under the write lock and wakes every receiver.
        template <class F>
        void modify(F&& f) {
            {
                std::unique_lock g(st_->value_mutex);
                std::forward<F>(f)(st_->value);
                ++st_->version;
            }
            st_->wake_all();
        }

        // A new receiver that has seen the current value.
        Receiver subscribe() const { return Receiver(st_); }

        // A copy of the current value.
        T get() const {
            std::shared_lock g(st_->value_mutex);
            return st_->value;
        }

    private:
        friend struct watch;
        explicit Sender(StatePtr st) : st_(std::move(st)) {}

        void release() {
            if (!st_) return;
            {
                std::unique_lock g(st_->value_mutex);
                st_->closed = true;
            }
            st_->wake_all();
            st_.reset();
        }

        StatePtr st_;
    };

    // A reader with its own change mark. Copies start with the mark of the original.
    class Receiver {
    public:
        Receiver(const Receiver& o) : st_(o.st_), seen_(o.seen_) {
            if (st_) id_ = st_->add_receiver();
        }
        Receiver(Receiver&& o) noexcept
            : st_(std::move(o.st_)), id_(o.id_), seen_(o.seen_), own_waker_(std::move(o.own_waker_)) {}
        Receiver& operator=(Receiver o) noexcept {
            std::swap(st_, o.st_);
            std::swap(id_, o.id_);
            std::swap(seen_, o.seen_);
            std::swap(own_waker_, o.own_waker_);
            return *this;
        }
        ~Receiver() {
            if (st_) st_->remove_receiver(id_);
        }

        // A copy of the newest value (does not mark it seen).
        T get() const {
            std::shared_lock g(st_->value_mutex);
            return st_->value;
        }
        // Calls `f` with the newest value under the read lock; keep `f` short and non-blocking.
        template <class F>
        decltype(auto) read(F&& f) const {
            std::shared_lock g(st_->value_mutex);
            return std::forward<F>(f)(std::as_const(st_->value));
        }
        // True when the value changed since this receiver last marked it seen.
        bool has_changed() const {
            std::shared_lock g(st_->value_mutex);
            return st_->version != seen_;
        }
        // Marks the newest value seen: success when it was new, else `empty`, or `closed`
        // once the sender is gone and the last value was seen.
        Result<void, RecvError> try_changed() {
            std::shared_lock g(st_->value_mutex);
            if (st_->version != seen_) {
                seen_ = st_->version;
                return {};
            }
            return err(st_->closed ? RecvError::closed : RecvError::empty);
        }
        // The Waker to notify when the value changes or the sender goes.
        void set_waker(const WakeHandle& h) { st_->set_waker(id_, h); }

        // Waits for a change and marks it seen; false when the sender is gone with nothing new.
        // Uses a Waker of its own, which replaces any Waker set before.
        boost::asio::awaitable<bool> changed() {
            if (!own_waker_) own_waker_ = std::make_unique<Waker>(co_await boost::asio::this_coro::executor);
            set_waker(own_waker_->handle());
            for (;;) {
                auto r = try_changed();
                if (r) co_return true;
                if (r.error() == RecvError::closed) co_return false;
                co_await own_waker_->wait();
            }
        }

    private:
        friend struct watch;
        explicit Receiver(StatePtr st) : st_(std::move(st)) {
            id_ = st_->add_receiver();
            std::shared_lock g(st_->value_mutex);
            seen_ = st_->version;
        }

        StatePtr st_;
        std::uint64_t id_ = 0;
        std::uint64_t seen_ = 0;
        std::unique_ptr<Waker> own_waker_;
    };
};

}  // namespace zanur

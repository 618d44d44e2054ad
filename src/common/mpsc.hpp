// mpsc<T>: a multi-producer, single-consumer queue, bounded or unbounded, usable from
// coroutines and from plain threads alike.
//
//   auto [tx, rx] = zanur::mpsc<Connection>::bounded(64);
//   auto weak = tx.downgrade();                       // does not keep the channel open
//   if (auto s = weak.upgrade()) {                    // fails once every strong sender is gone
//       if (auto r = s->try_send(std::move(c)); !r) { /* full or closed: r.take() is c */ }
//   }
//   co_await tx.async_send(std::move(c));             // waits for a free place
//   if (auto c = rx.try_recv()) ...                   // from any thread; see channel_error.hpp
//   while (auto c = co_await rx.recv()) ...           // simple consumers; nothing means closed
//
// With GCC 12, build an aggregate item in a named variable before `co_await tx.async_send(...)`:
// a brace-initialised temporary inside a co_await expression is destroyed twice.
//
// Strong senders keep the channel open; when the last one goes, the receiver gets the
// items still queued and then `RecvError::closed`. When the receiver goes, queued items are
// dropped and every send hands its item back.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/channel_error.hpp"
#include "common/result.hpp"
#include "common/waker.hpp"

namespace zanur {

template <class T>
struct mpsc {
    class Sender;
    class WeakSender;
    class Receiver;

    // A channel that holds at most `capacity` items (at least one).
    static std::pair<Sender, Receiver> bounded(std::size_t capacity) {
        return make(capacity == 0 ? 1 : capacity);
    }
    // A channel whose sends never wait and never report it full.
    static std::pair<Sender, Receiver> unbounded() { return make(0); }

private:
    struct State {
        explicit State(std::size_t cap) : capacity(cap) {}

        bool has_room() const { return capacity == 0 || queue.size() < capacity; }

        std::mutex mutex;
        std::deque<T> queue;
        const std::size_t capacity;  // 0: unbounded
        std::size_t strong = 1;
        bool senders_gone = false;  // permanent: a closed channel never opens again
        bool receiver_gone = false;
        WakeHandle receiver_waker;
        std::vector<WakeHandle> room_waiters;  // senders blocked in async_send
    };
    using StatePtr = std::shared_ptr<State>;

    static std::pair<Sender, Receiver> make(std::size_t capacity) {
        auto st = std::make_shared<State>(capacity);
        return {Sender(st), Receiver(st)};
    }

public:
    // A sender that keeps the channel open. Copies are strong too.
    class Sender {
    public:
        Sender(const Sender& o) : st_(o.st_) {
            if (st_) {
                std::lock_guard g(st_->mutex);
                ++st_->strong;
            }
        }
        Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
        Sender& operator=(Sender o) noexcept {
            std::swap(st_, o.st_);
            return *this;
        }
        ~Sender() { release(); }

        // Queues the item without waiting; hands it back when the channel is full or closed.
        SendResult<T> try_send(T item) {
            std::unique_lock lk(st_->mutex);
            if (st_->receiver_gone) return SendResult<T>::rejected(SendError::closed, std::move(item));
            if (!st_->has_room()) return SendResult<T>::rejected(SendError::full, std::move(item));
            st_->queue.push_back(std::move(item));
            WakeHandle w = st_->receiver_waker;
            lk.unlock();
            w.notify();
            return SendResult<T>::sent();
        }

        // Queues the item, waiting for a free place; hands it back only when the receiver is gone.
        // The pending send holds its own strong sender, so the channel stays open meanwhile.
        boost::asio::awaitable<SendResult<T>> async_send(T item) const {
            return send_loop(Sender(*this), std::move(item));
        }

        // A sender that does not keep the channel open.
        WeakSender downgrade() const { return WeakSender(st_); }
        // True once the receiver is gone: every send will hand its item back.
        bool is_closed() const {
            std::lock_guard g(st_->mutex);
            return st_->receiver_gone;
        }

    private:
        friend struct mpsc;
        friend class WeakSender;
        explicit Sender(StatePtr st) : st_(std::move(st)) {}

        static boost::asio::awaitable<SendResult<T>> send_loop(Sender keep, T item) {
            State* st = keep.st_.get();
            std::unique_ptr<Waker> waker;
            for (;;) {
                std::unique_lock lk(st->mutex);
                if (st->receiver_gone) {
                    lk.unlock();
                    co_return SendResult<T>::rejected(SendError::closed, std::move(item));
                }
                if (st->has_room()) {
                    st->queue.push_back(std::move(item));
                    WakeHandle w = st->receiver_waker;
                    lk.unlock();
                    w.notify();
                    co_return SendResult<T>::sent();
                }
                if (!waker) {
                    lk.unlock();
                    waker = std::make_unique<Waker>(co_await boost::asio::this_coro::executor);
                    continue;
                }
                // Registered under the lock that saw the channel full, so the receive that
                // frees a place is sure to find this waiter.
                st->room_waiters.push_back(waker->handle());
                lk.unlock();
                co_await waker->wait();
            }
        }

        void release() {
            if (!st_) return;
            WakeHandle w;
            {
                std::lock_guard g(st_->mutex);
                if (--st_->strong == 0) {
                    st_->senders_gone = true;
                    w = st_->receiver_waker;
                }
            }
            w.notify();
            st_.reset();
        }

        StatePtr st_;
    };

    // A sender that must be upgraded for each use; it does not keep the channel open.
    class WeakSender {
    public:
        WeakSender() = default;
        // A strong sender, or nothing once every strong sender has gone (the channel is closed).
        std::optional<Sender> upgrade() const {
            if (!st_) return std::nullopt;
            std::lock_guard g(st_->mutex);
            if (st_->senders_gone) return std::nullopt;
            ++st_->strong;
            return Sender(st_);
        }

    private:
        friend class Sender;
        explicit WeakSender(StatePtr st) : st_(std::move(st)) {}
        StatePtr st_;
    };

    // The single receiving end. Dropping it closes the channel for the senders.
    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                release();
                st_ = std::move(o.st_);
                own_waker_ = std::move(o.own_waker_);
            }
            return *this;
        }
        ~Receiver() { release(); }

        // Takes the oldest item without waiting: `empty` when none is queued, `closed` when
        // every strong sender is gone and the queue is drained. Safe from any thread.
        Result<T, RecvError> try_recv() {
            std::vector<WakeHandle> waiters;
            std::unique_lock lk(st_->mutex);
            if (st_->queue.empty()) return err(st_->senders_gone ? RecvError::closed : RecvError::empty);
            T item = std::move(st_->queue.front());
            st_->queue.pop_front();
            waiters.swap(st_->room_waiters);
            lk.unlock();
            for (const auto& w : waiters) w.notify();
            return item;
        }

        // The Waker to notify when an item arrives or the channel closes (replaces the previous one).
        void set_waker(const WakeHandle& h) {
            std::lock_guard g(st_->mutex);
            st_->receiver_waker = h;
        }

        // Waits for the next item; nothing once the channel is closed and drained. Uses a
        // Waker of its own, which replaces any Waker set before.
        boost::asio::awaitable<std::optional<T>> recv() {
            if (!own_waker_) own_waker_ = std::make_unique<Waker>(co_await boost::asio::this_coro::executor);
            set_waker(own_waker_->handle());
            for (;;) {
                auto r = try_recv();
                if (r) co_return std::optional<T>(std::move(r).value());
                if (r.error() == RecvError::closed) co_return std::nullopt;
                co_await own_waker_->wait();
            }
        }

        // True once every strong sender has gone: nothing comes after what is queued.
        bool senders_gone() const {
            std::lock_guard g(st_->mutex);
            return st_->senders_gone;
        }

        // Number of items queued now.
        std::size_t size() const {
            std::lock_guard g(st_->mutex);
            return st_->queue.size();
        }

    private:
        friend struct mpsc;
        explicit Receiver(StatePtr st) : st_(std::move(st)) {}

        void release() {
            if (!st_) return;
            std::deque<T> dropped;
            std::vector<WakeHandle> waiters;
            {
                std::lock_guard g(st_->mutex);
                st_->receiver_gone = true;
                dropped.swap(st_->queue);
                waiters.swap(st_->room_waiters);
            }
            // Queued items are destroyed outside the lock: their destructors may do real work.
            for (const auto& w : waiters) w.notify();
            st_.reset();
        }

        StatePtr st_;
        std::unique_ptr<Waker> own_waker_;
    };
};

}  // namespace zanur

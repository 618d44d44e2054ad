// broadcast<T>: fan-out of every item to every receiver through a ring of fixed capacity. A
// slow receiver never holds the sender back: the oldest items are overwritten, and that
// receiver's next receive reports how many it missed and then resumes at the oldest item kept.
// Each item is released as soon as every receiver has read it (or it is overwritten).
//
//   auto [frames, first] = zanur::broadcast<FramePtr>::channel(8);
//   auto rx = frames.subscribe();                 // sees items sent from now on
//   (void)frames.send(frame);                     // no receiver: the item comes back, dropped
//   auto r = rx.try_recv();
//   if (r) show(*r);
//   else if (r.error() == RecvError::lagged) skipped(r.error().missed);
//   else if (r.error() == RecvError::closed) stop();
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/channel_error.hpp"
#include "common/result.hpp"
#include "common/waker.hpp"

namespace zanur {

// Why a broadcast receive produced no item; `missed` is the number of items skipped by a lag.
struct BroadcastRecvError {
    RecvError kind;
    std::uint64_t missed = 0;

    bool operator==(RecvError k) const { return kind == k; }
};

inline std::string_view display_text(const BroadcastRecvError& e) { return display_text(e.kind); }

template <class T>
struct broadcast {
    class Sender;
    class Receiver;

    // A channel that keeps at most `capacity` items (at least one) for its slowest receiver.
    static std::pair<Sender, Receiver> channel(std::size_t capacity) {
        auto st = std::make_shared<State>(capacity == 0 ? 1 : capacity);
        Receiver first = Sender::subscribe_to(st);
        return {Sender(std::move(st)), std::move(first)};
    }

private:
    struct Slot {
        std::optional<T> value;
        std::size_t unread;  // receivers that have not taken it yet
    };

    struct State {
        explicit State(std::size_t cap) : capacity(cap) {}

        std::uint64_t tail() const { return first_seq + ring.size(); }

        void wake_all_locked() const {
            for (const auto& e : wakers) e.second.notify();
        }

        std::mutex mutex;
        const std::size_t capacity;
        std::deque<Slot> ring;
        std::uint64_t first_seq = 0;  // sequence number of ring.front()
        std::size_t senders = 1;
        std::size_t receivers = 0;
        bool closed = false;
        std::uint64_t next_id = 0;
        std::vector<std::pair<std::uint64_t, WakeHandle>> wakers;
    };
    using StatePtr = std::shared_ptr<State>;

public:
    // Copies are senders too; the channel closes when the last one goes.
    class Sender {
    public:
        Sender(const Sender& o) : st_(o.st_) {
            std::lock_guard g(st_->mutex);
            ++st_->senders;
        }
        Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
        Sender& operator=(Sender o) noexcept {
            std::swap(st_, o.st_);
            return *this;
        }
        ~Sender() {
            if (!st_) return;
            std::lock_guard g(st_->mutex);
            if (--st_->senders == 0) {
                st_->closed = true;
                st_->wake_all_locked();
            }
        }

        // Hands the item to every current receiver, overwriting the oldest when the ring is
        // full; with no receiver the item comes back (`closed`).
        SendResult<T> send(T item) {
            std::optional<T> evicted;  // destroyed after the lock is released
            std::lock_guard g(st_->mutex);
            if (st_->receivers == 0) return SendResult<T>::rejected(SendError::closed, std::move(item));
            if (st_->ring.size() == st_->capacity) {
                evicted = std::move(st_->ring.front().value);
                st_->ring.pop_front();
                ++st_->first_seq;
            }
            st_->ring.push_back(Slot{std::move(item), st_->receivers});
            st_->wake_all_locked();
            return SendResult<T>::sent();
        }

        // A receiver of the items sent from now on.
        Receiver subscribe() const { return subscribe_to(st_); }

        std::size_t receiver_count() const {
            std::lock_guard g(st_->mutex);
            return st_->receivers;
        }

    private:
        friend struct broadcast;
        explicit Sender(StatePtr st) : st_(std::move(st)) {}

        // Registration and starting point under one lock, so that no item is counted for a
        // receiver that will never read it.
        static Receiver subscribe_to(const StatePtr& st) {
            std::lock_guard g(st->mutex);
            ++st->receivers;
            const auto id = st->next_id++;
            st->wakers.emplace_back(id, WakeHandle());
            return Receiver(st, id, st->tail());
        }

        StatePtr st_;
    };

    class Receiver {
    public:
        Receiver(Receiver&& o) noexcept
            : st_(std::move(o.st_)), id_(o.id_), next_(o.next_), own_waker_(std::move(o.own_waker_)) {}
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                release();
                st_ = std::move(o.st_);
                id_ = o.id_;
                next_ = o.next_;
                own_waker_ = std::move(o.own_waker_);
            }
            return *this;
        }
        ~Receiver() { release(); }

        // The next item; `lagged` (with the count) when items were overwritten before this
        // receiver took them, after which it continues at the oldest item kept; `empty`; or
        // `closed` once every sender is gone and this receiver has read everything.
        Result<T, BroadcastRecvError> try_recv() {
            std::lock_guard g(st_->mutex);
            if (next_ < st_->first_seq) {
                const auto missed = st_->first_seq - next_;
                next_ = st_->first_seq;
                return err(BroadcastRecvError{RecvError::lagged, missed});
            }
            if (next_ == st_->tail())
                return err(BroadcastRecvError{st_->closed ? RecvError::closed : RecvError::empty, 0});
            Slot& slot = st_->ring[next_ - st_->first_seq];
            ++next_;
            if (--slot.unread == 0) {
                // The last reader takes the item itself instead of a copy.
                T item = std::move(*slot.value);
                slot.value.reset();
                return item;
            }
            return T(*slot.value);
        }

        // The Waker to notify when an item arrives or the channel closes.
        void set_waker(const WakeHandle& h) {
            std::lock_guard g(st_->mutex);
            for (auto& e : st_->wakers)
                if (e.first == id_) e.second = h;
        }

        // Waits for the next item, a lag report or the end (never `empty`). Uses a Waker of
        // its own, which replaces any Waker set before.
        boost::asio::awaitable<Result<T, BroadcastRecvError>> recv() {
            if (!own_waker_) own_waker_ = std::make_unique<Waker>(co_await boost::asio::this_coro::executor);
            set_waker(own_waker_->handle());
            for (;;) {
                auto r = try_recv();
                if (r || r.error().kind != RecvError::empty) co_return r;
                co_await own_waker_->wait();
            }
        }

    private:
        friend struct broadcast;
        Receiver(StatePtr st, std::uint64_t id, std::uint64_t next) : st_(std::move(st)), id_(id), next_(next) {}

        void release() {
            if (!st_) return;
            std::vector<T> dropped;  // items only this receiver still held, destroyed after the lock
            {
                std::lock_guard g(st_->mutex);
                for (auto seq = std::max(next_, st_->first_seq); seq < st_->tail(); ++seq) {
                    Slot& slot = st_->ring[seq - st_->first_seq];
                    if (--slot.unread == 0 && slot.value) {
                        dropped.push_back(std::move(*slot.value));
                        slot.value.reset();
                    }
                }
                --st_->receivers;
                std::erase_if(st_->wakers, [this](const auto& e) { return e.first == id_; });
            }
            st_.reset();
        }

        StatePtr st_;
        std::uint64_t id_ = 0;
        std::uint64_t next_ = 0;
        std::unique_ptr<Waker> own_waker_;
    };
};

}  // namespace zanur

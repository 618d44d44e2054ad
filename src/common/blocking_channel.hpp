// blocking_channel<T>: an unbounded queue for worker threads, which block on it (with or
// without a time limit) instead of awaiting. Senders never block and may live anywhere.
//
//   auto [requests, inbox] = zanur::blocking_channel<Request>::channel();
//   std::jthread worker([inbox = std::move(inbox)]() mutable {
//       while (auto r = inbox.recv()) handle(*r);            // nothing: every sender is gone
//   });
//   (void)requests.send(Request{...});                       // hands it back if the worker ended
//   auto r = inbox.recv_for(16ms);                           // RecvError::timed_out or ::closed
//   while (auto more = inbox.try_recv()) newest = *more;     // drain without blocking
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/channel_error.hpp"
#include "common/result.hpp"

namespace zanur {

template <class T>
struct blocking_channel {
    class Sender;
    class Receiver;

    static std::pair<Sender, Receiver> channel() {
        auto st = std::make_shared<State>();
        return {Sender(st), Receiver(st)};
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        std::size_t senders = 1;
        bool receiver_gone = false;
    };
    using StatePtr = std::shared_ptr<State>;

public:
    // Copies are senders too; the channel closes for the receiver when the last one goes.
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
            bool last;
            {
                std::lock_guard g(st_->mutex);
                last = --st_->senders == 0;
            }
            if (last) st_->ready.notify_all();
        }

        // Queues the item; hands it back (`closed`) when the receiver is gone.
        SendResult<T> send(T item) {
            {
                std::lock_guard g(st_->mutex);
                if (st_->receiver_gone) return SendResult<T>::rejected(SendError::closed, std::move(item));
                st_->queue.push_back(std::move(item));
            }
            st_->ready.notify_one();
            return SendResult<T>::sent();
        }

        // True once the receiver is gone.
        bool is_closed() const {
            std::lock_guard g(st_->mutex);
            return st_->receiver_gone;
        }

    private:
        friend struct blocking_channel;
        explicit Sender(StatePtr st) : st_(std::move(st)) {}
        StatePtr st_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                release();
                st_ = std::move(o.st_);
            }
            return *this;
        }
        ~Receiver() { release(); }

        // Blocks for the next item; nothing once every sender is gone and the queue is drained.
        std::optional<T> recv() {
            std::unique_lock lk(st_->mutex);
            st_->ready.wait(lk, [&] { return !st_->queue.empty() || st_->senders == 0; });
            return take(lk);
        }

        // Blocks for at most `limit`: the item, `timed_out`, or `closed`.
        template <class Rep, class Period>
        Result<T, RecvError> recv_for(std::chrono::duration<Rep, Period> limit) {
            std::unique_lock lk(st_->mutex);
            if (!st_->ready.wait_for(lk, limit, [&] { return !st_->queue.empty() || st_->senders == 0; }))
                return err(RecvError::timed_out);
            if (auto item = take(lk)) return std::move(*item);
            return err(RecvError::closed);
        }

        // Never blocks: the item, `empty`, or `closed`.
        Result<T, RecvError> try_recv() {
            std::unique_lock lk(st_->mutex);
            if (auto item = take(lk)) return std::move(*item);
            return err(st_->senders == 0 ? RecvError::closed : RecvError::empty);
        }

    private:
        friend struct blocking_channel;
        explicit Receiver(StatePtr st) : st_(std::move(st)) {}

        std::optional<T> take(std::unique_lock<std::mutex>&) {
            if (st_->queue.empty()) return std::nullopt;
            std::optional<T> item(std::move(st_->queue.front()));
            st_->queue.pop_front();
            return item;
        }

        void release() {
            if (!st_) return;
            std::deque<T> dropped;  // destroyed after the lock
            {
                std::lock_guard g(st_->mutex);
                st_->receiver_gone = true;
                dropped.swap(st_->queue);
            }
            st_.reset();
        }

        StatePtr st_;
    };
};

}  // namespace zanur

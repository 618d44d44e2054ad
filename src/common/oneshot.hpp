// oneshot<T>: a single reply from one task to another. A sender dropped without sending
// reads as closed on the receiving side, which is how a refused or abandoned request shows.
//
//   auto [reply, answer] = zanur::oneshot<std::uint8_t>::channel();
//   post_request(std::move(reply));
//   ...   // the other side:
//   if (reply.is_closed()) /* the requester has gone */;
//   reply.send(255);
//   ...   // the requester, in a select loop or directly:
//   if (auto a = answer.try_recv()) use(*a); else if (a.error() == RecvError::closed) gave_up();
//   std::optional<std::uint8_t> a = co_await answer.recv();
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/channel_error.hpp"
#include "common/result.hpp"
#include "common/waker.hpp"

namespace zanur {

template <class T>
struct oneshot {
    class Sender;
    class Receiver;

    static std::pair<Sender, Receiver> channel() {
        auto st = std::make_shared<State>();
        return {Sender(st), Receiver(st)};
    }

private:
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool sender_done = false;  // sent or dropped
        bool receiver_gone = false;
        WakeHandle receiver_waker;
    };
    using StatePtr = std::shared_ptr<State>;

public:
    // Sends at most once; dropping it unsent closes the channel.
    class Sender {
    public:
        Sender() = default;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                release();
                st_ = std::move(o.st_);
            }
            return *this;
        }
        ~Sender() { release(); }

        // Delivers the value; hands it back when the receiver is gone or it was already sent.
        SendResult<T> send(T value) {
            if (!st_) return SendResult<T>::rejected(SendError::closed, std::move(value));
            const StatePtr st = std::move(st_);  // used up whatever happens
            WakeHandle w;
            {
                std::lock_guard g(st->mutex);
                st->sender_done = true;
                if (st->receiver_gone) return SendResult<T>::rejected(SendError::closed, std::move(value));
                st->value.emplace(std::move(value));
                w = st->receiver_waker;
            }
            w.notify();
            return SendResult<T>::sent();
        }

        // True when the receiver is gone (or this sender was used or moved from).
        bool is_closed() const {
            if (!st_) return true;
            std::lock_guard g(st_->mutex);
            return st_->receiver_gone;
        }

    private:
        friend struct oneshot;
        explicit Sender(StatePtr st) : st_(std::move(st)) {}

        void release() {
            if (!st_) return;
            WakeHandle w;
            {
                std::lock_guard g(st_->mutex);
                st_->sender_done = true;
                w = st_->receiver_waker;
            }
            st_.reset();
            w.notify();
        }

        StatePtr st_;
    };

    class Receiver {
    public:
        Receiver() = default;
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

        // The value once sent; `empty` while the sender still holds it back; `closed` when the
        // sender was dropped unsent or the value was already taken.
        Result<T, RecvError> try_recv() {
            if (!st_) return err(RecvError::closed);
            std::lock_guard g(st_->mutex);
            if (st_->value) {
                T v = std::move(*st_->value);
                st_->value.reset();
                return v;
            }
            return err(st_->sender_done ? RecvError::closed : RecvError::empty);
        }

        // The Waker to notify when the value arrives or the sender is dropped.
        void set_waker(const WakeHandle& h) {
            if (!st_) return;
            std::lock_guard g(st_->mutex);
            st_->receiver_waker = h;
        }

        // Waits for the value; nothing when the sender was dropped unsent. Uses a Waker of
        // its own, which replaces any Waker set before.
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

    private:
        friend struct oneshot;
        explicit Receiver(StatePtr st) : st_(std::move(st)) {}

        void release() {
            if (!st_) return;
            std::optional<T> dropped;
            {
                std::lock_guard g(st_->mutex);
                st_->receiver_gone = true;
                dropped.swap(st_->value);
            }
            st_.reset();
        }

        StatePtr st_;
        std::unique_ptr<Waker> own_waker_;
    };
};

}  // namespace zanur

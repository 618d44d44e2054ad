// AsyncLock: a mutual-exclusion lock that coroutines wait for without blocking their thread.
//
//   auto guard = co_await lock.acquire();   // released when `guard` goes
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/waker.hpp"

namespace zanur::link {

class AsyncLock {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                lock_ = std::exchange(o.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

    private:
        void release() {
            if (lock_) lock_->unlock();
            lock_ = nullptr;
        }
        AsyncLock* lock_ = nullptr;
    };

    boost::asio::awaitable<Guard> acquire() {
        std::unique_ptr<Waker> waker;
        for (;;) {
            {
                std::lock_guard g(mutex_);
                if (!held_) {
                    held_ = true;
                    co_return Guard(this);
                }
                if (waker) waiters_.push_back(waker->handle());
            }
            if (!waker) {
                waker = std::make_unique<Waker>(co_await boost::asio::this_coro::executor);
                continue;
            }
            co_await waker->wait();
        }
    }

private:
    void unlock() {
        std::deque<WakeHandle> waiters;
        {
            std::lock_guard g(mutex_);
            held_ = false;
            waiters.swap(waiters_);
        }
        for (const auto& w : waiters) w.notify();
    }

    std::mutex mutex_;
    bool held_ = false;
    std::deque<WakeHandle> waiters_;
};

}  // namespace zanur::link

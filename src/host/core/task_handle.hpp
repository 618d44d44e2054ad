// TaskHandle: what the starter of a runtime task keeps of it: whether it has ended, and a way
// to abort it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zanur::host::core {

class TaskHandle {
public:
    TaskHandle() = default;

    // Spawns `task` on `executor`. `abort` is what stops it (closing what it waits on); it is
    // run on the task's executor, at most once.
    static TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                            std::function<void()> abort = {});

    bool valid() const { return state_ != nullptr; }
    bool finished() const { return state_ && state_->finished.load(); }
    // Asks the task to stop; does nothing once it has ended or without an abort action.
    void abort() const;
    // Waits (blocking the calling thread, never a runtime thread) until the task has ended.
    void join() const;
    // The same with a limit; true when the task has ended.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    struct State {
        boost::asio::any_io_executor executor;
        std::function<void()> abort;
        std::atomic<bool> finished{false};
        std::atomic<bool> aborted{false};
        std::mutex mutex;
        std::condition_variable ended;
    };
    std::shared_ptr<State> state_;
};

}  // namespace zanur::host::core

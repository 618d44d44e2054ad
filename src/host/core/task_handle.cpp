#include "host/core/task_handle.hpp"

#include <condition_variable>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "common/log.hpp"

namespace zanur::host::core {

TaskHandle TaskHandle::spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                             std::function<void()> abort) {
    TaskHandle h;
    h.state_ = std::make_shared<State>();
    h.state_->executor = executor;
    h.state_->abort = std::move(abort);
    boost::asio::co_spawn(executor, std::move(task), [st = h.state_](std::exception_ptr e) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                log::line(std::string(log::in_language("tâche arrêtée par une erreur : ", "task stopped by an error: ")) +
                          ex.what());
            } catch (...) {
                log::line(log::in_language("tâche arrêtée par une erreur", "task stopped by an error"));
            }
        }
        {
            std::lock_guard g(st->mutex);
            st->finished = true;
        }
        st->ended.notify_all();
    });
    return h;
}

void TaskHandle::abort() const {
    if (!state_ || state_->finished || state_->aborted.exchange(true)) return;
    boost::asio::post(state_->executor, [st = state_] {
        if (!st->finished && st->abort) st->abort();
    });
}

void TaskHandle::join() const {
    if (!state_) return;
    std::unique_lock lk(state_->mutex);
    state_->ended.wait(lk, [&] { return state_->finished.load(); });
}

bool TaskHandle::wait_for(std::chrono::milliseconds limit) const {
    if (!state_) return true;
    std::unique_lock lk(state_->mutex);
    return state_->ended.wait_for(lk, limit, [&] { return state_->finished.load(); });
}

}  // namespace zanur::host::core

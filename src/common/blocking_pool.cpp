#include "common/blocking_pool.hpp"

#include <cstdlib>
#include <string>

#include "common/log.hpp"
#include "common/thread_name.hpp"

namespace zanur {

BlockingPool::BlockingPool(std::size_t threads, std::string_view name) : guard_(context_.get_executor()) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.push_back(start_named_thread(std::string(name), [this] {
            try {
                context_.run();
            } catch (...) {
                // Jobs report errors as values; one that throws is a bug the host cannot recover from.
                log::line(log::in_language("tâche bloquante : exception inattendue", "blocking task: unexpected exception"));
                std::abort();
            }
        }));
    }
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::when_idle(std::chrono::milliseconds quiet, std::function<void()> action) {
    std::lock_guard g(idle_lock_);
    idle_quiet_ = quiet;
    idle_action_ = std::move(action);
}

void BlockingPool::job_started() {
    std::lock_guard g(idle_lock_);
    ++running_;
}

void BlockingPool::job_finished() {
    std::lock_guard g(idle_lock_);
    --running_;
    ++finished_;
    if (!idle_action_ || running_ != 0) return;
    // Re-arming drops the wait armed after an earlier job; one that already fired finds the
    // count moved and does nothing.
    idle_timer_.expires_after(idle_quiet_);
    idle_timer_.async_wait([this, armed = finished_](const boost::system::error_code& ec) {
        if (ec) return;
        std::function<void()> action;
        {
            std::lock_guard g(idle_lock_);
            if (running_ != 0 || finished_ != armed) return;
            action = idle_action_;
        }
        action();
    });
}

void BlockingPool::stop() {
    guard_.reset();
    context_.stop();
    threads_.clear();  // joins
}

}  // namespace zanur

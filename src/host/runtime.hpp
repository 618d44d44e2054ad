// The host's asynchronous runtime: one io_context run by exactly two threads named
// "zanur-host", and a small pool for blocking work (key derivation, encoder probes) so that
// neither holds a runtime thread.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <optional>

#include "common/blocking_channel.hpp"

namespace zanur::engine {

class Runtime {
public:
    static constexpr int runtime_threads = 2;
    static constexpr int blocking_threads = 2;

    Runtime();
    // Stops the runtime (see `stop`).
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    boost::asio::io_context& context() { return io_; }

    // Runs `job` on the blocking pool.
    void spawn_blocking(std::function<void()> job);

    // Stops the runtime: tasks still running are dropped where they wait (as a runtime
    // shutdown does), queued blocking jobs finish, and every thread is joined.
    void stop();

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::jthread> threads_;
    std::optional<blocking_channel<std::function<void()>>::Sender> jobs_;
    std::vector<std::jthread> blocking_;
    bool stopped_ = false;
};

}  // namespace zanur::engine

#include "host/runtime.hpp"

#include "host/thread_name.hpp"

namespace zanur::engine {

Runtime::Runtime() {
    work_.emplace(io_.get_executor());
    for (int i = 0; i < runtime_threads; ++i)
        name_thread(threads_.emplace_back([this] { io_.run(); }), "zanur-host");
    auto [tx, rx] = blocking_channel<std::function<void()>>::channel();
    jobs_.emplace(std::move(tx));
    auto shared_rx = std::make_shared<blocking_channel<std::function<void()>>::Receiver>(std::move(rx));
    for (int i = 0; i < blocking_threads; ++i)
        name_thread(blocking_.emplace_back([shared_rx] {
                        while (auto job = shared_rx->recv()) (*job)();
                    }),
                    "zanur-blocking");
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn_blocking(std::function<void()> job) {
    if (jobs_) (void)jobs_->send(std::move(job));
}

void Runtime::stop() {
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    jobs_.reset();  // the pool ends once its queued jobs are done
    for (auto& t : blocking_) t.join();
}

}  // namespace zanur::engine

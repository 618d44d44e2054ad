#include "common/runtime.hpp"

#include <cassert>
#include <cstdlib>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/blocking_pool.hpp"
#include "common/log.hpp"
#include "common/thread_name.hpp"

namespace zanur {

// The pool is declared last so that it is destroyed first: its queued jobs hold work on the
// context's executor.
struct Runtime::Impl {
    explicit Impl(std::size_t blocking_threads)
        : context(static_cast<int>(host_threads)), guard(context.get_executor()), pool(blocking_threads) {}

    boost::asio::io_context context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::vector<std::jthread> threads;
    BlockingPool pool;
};

Runtime::Runtime(std::size_t blocking_threads) : impl_(std::make_unique<Impl>(blocking_threads)) {
    for (std::size_t i = 0; i < host_threads; ++i) {
        impl_->threads.push_back(start_named_thread("zanur-host", [ctx = &impl_->context] {
            try {
                ctx->run();
            } catch (...) {
                // Handlers report errors as values; an escaped exception leaves actors in an
                // unknown state, so the host stops rather than limp on.
                log::line(log::in_language("runtime : exception inattendue", "runtime: unexpected exception"));
                std::abort();
            }
        }));
    }
}

Runtime::~Runtime() { stop(); }

boost::asio::io_context& Runtime::context() { return impl_->context; }

BlockingPool& Runtime::blocking() { return impl_->pool; }

void Runtime::stop() {
    for ([[maybe_unused]] const auto& t : impl_->threads) assert(t.get_id() != std::this_thread::get_id());
    impl_->guard.reset();
    impl_->context.stop();
    impl_->threads.clear();  // joins
    impl_->pool.stop();
}

}  // namespace zanur

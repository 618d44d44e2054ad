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
//
// The context is told to expect one thread although two run it. Then the work a handler starts
// (a timer it arms, a write it begins) completes on the thread that ran it, and a reactor event
// no longer wakes the other thread to go back to waiting on the reactor. With a hint of two, each
// event cost two more thread switches: with one controller watching a still screen (a session
// loop woken every 10 ms) the runtime threads used 11 ms of CPU a second, 6.5 ms with this. Work
// posted from threads outside the runtime (capture, blocking pool, link) still wakes an idle
// runtime thread, and the context keeps its locks.
struct Runtime::Impl {
    explicit Impl(std::size_t blocking_threads) : context(1), guard(context.get_executor()), pool(blocking_threads) {}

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
                log::line("runtime : exception inattendue");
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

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
                log::line("tâche bloquante : exception inattendue");
                std::abort();
            }
        }));
    }
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() {
    guard_.reset();
    context_.stop();
    threads_.clear();  // joins
}

}  // namespace zanur

// Runtime: the host's asynchronous runtime. One io_context run by exactly two threads named
// "zanur-host", where every actor (engine loop, peer session, listener) is a coroutine on
// its own strand, plus a small pool for blocking work.
//
//   zanur::Runtime rt;
//   auto strand = boost::asio::make_strand(rt.context());
//   boost::asio::co_spawn(strand, engine_loop(...), boost::asio::detached);
//   auto v = co_await rt.blocking().run(job, boost::asio::use_awaitable);   // inside a coroutine
#pragma once

#include <cstddef>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace zanur {

class BlockingPool;

class Runtime {
public:
    static constexpr std::size_t host_threads = 2;

    // Starts the two runtime threads and `blocking_threads` pool threads.
    explicit Runtime(std::size_t blocking_threads = 2);
    ~Runtime();  // stop()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context();
    BlockingPool& blocking();

    // Stops the runtime and joins its threads; handlers not yet run are dropped. Idempotent.
    // Call it from outside the runtime (a runtime thread cannot join itself).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zanur

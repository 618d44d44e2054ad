// BlockingPool: a few named threads for blocking work (key derivation, image conversion)
// so that it never stalls the runtime threads. The result is delivered on the caller's
// executor, so a coroutine on a strand resumes on that strand.
//
//   auto job = [pw] { return derive_key(pw); };
//   auto key = co_await pool.run(std::move(job), boost::asio::use_awaitable);
//   pool.run(job, boost::asio::bind_executor(strand, [](Result r) { ... }));
//
// The function must not throw (errors are values); it runs exactly once unless the pool
// is destroyed first, in which case neither it nor the completion runs.
//
// Name the job before the co_await: GCC 12 destroys a lambda with captures (or any
// brace-initialised temporary) written inside a co_await expression twice, so a captured
// shared_ptr is released one time too many.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zanur {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t threads = 2, std::string_view name = "zanur-blocking");
    ~BlockingPool();  // stops and joins; queued jobs that have not started are dropped
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `f()` on a pool thread and completes `token` with its result (no argument for
    // void) on the token's associated executor.
    template <class F, class Token>
    auto run(F f, Token&& token) {
        using R = std::invoke_result_t<F&>;
        return boost::asio::async_initiate<Token, typename Completion<R>::signature>(Initiate<R>{this}, token, std::move(f));
    }

    // Runs `action` on a pool thread once no job has run for `quiet`: once after a burst of
    // jobs rather than after each one.
    void when_idle(std::chrono::milliseconds quiet, std::function<void()> action);

    // Stops taking jobs and joins the threads (also done by the destructor).
    void stop();

private:
    void job_started();
    void job_finished();

    template <class R>
    struct Completion {
        using signature = void(R);
    };

    // A named class rather than a lambda: its only member is a plain pointer, which matters
    // because GCC 12 may destroy an initiation object's captures twice inside co_await.
    template <class R>
    struct Initiate {
        BlockingPool* pool;

        template <class Handler, class F>
        void operator()(Handler handler, F f) const {
            // Work is counted on the owner's executor until the result has been handed over,
            // so the owner's context does not run dry while the job runs.
            auto owner = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                             boost::asio::execution::outstanding_work.tracked);
            boost::asio::post(pool->context_, [p = pool, h = std::move(handler), f = std::move(f), owner]() mutable {
                // The job (and what it captured) is released before the result is handed over.
                if constexpr (std::is_void_v<R>) {
                    p->job_started();
                    std::invoke(F(std::move(f)));
                    p->job_finished();
                    boost::asio::post(owner, [h = std::move(h)]() mutable { std::move(h)(); });
                } else {
                    p->job_started();
                    R r = std::invoke(F(std::move(f)));
                    p->job_finished();
                    boost::asio::post(owner, [h = std::move(h), r = std::move(r)]() mutable {
                        std::move(h)(std::move(r));
                    });
                }
            });
        }
    };

    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;

    std::mutex idle_lock_;  // guards what follows
    std::chrono::milliseconds idle_quiet_{0};
    std::function<void()> idle_action_;
    boost::asio::steady_timer idle_timer_{context_};
    std::size_t running_ = 0;
    std::uint64_t finished_ = 0;  // jobs finished so far: an armed wait is stale once it moved

    std::vector<std::jthread> threads_;
};

template <>
struct BlockingPool::Completion<void> {
    using signature = void();
};

}  // namespace zanur

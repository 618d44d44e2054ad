// Test helpers: run a coroutine to its end on a single-threaded io_context, bounded in time.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace zanur::test {

// Runs the context until `f` is ready or `limit` passes; returns whether it is ready.
template <class F>
bool run_until_ready(boost::asio::io_context& ctx, F& f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        ctx.restart();
        ctx.run_one_for(end - now);
    }
    return true;
}

// Spawns the coroutine function `fn` on `ctx` (co_spawn keeps `fn`, and so its captures,
// alive while it runs), runs the context until it ends and returns its value.
template <class F>
auto run_coro(boost::asio::io_context& ctx, F fn) {
    auto f = boost::asio::co_spawn(ctx, std::move(fn), boost::asio::use_future);
    if (!run_until_ready(ctx, f)) throw std::runtime_error("coroutine did not finish in time");
    return f.get();
}

}  // namespace zanur::test

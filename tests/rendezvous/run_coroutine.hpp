// Runs one coroutine to its end on a private io_context and returns its result.
#pragma once

#include <future>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zanur::rendezvous::test {

template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

template <class T>
T run_coroutine(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    // use_future needs a default-constructible result; Result has none.
    auto future = boost::asio::co_spawn(io, as_optional(std::move(task)), boost::asio::use_future);
    io.run();
    return *future.get();
}

}  // namespace zanur::rendezvous::test

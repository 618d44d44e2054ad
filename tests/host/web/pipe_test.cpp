// The WebSocket bridge's in-memory pipe, read and written from threads of their own as the
// bridge and the engine do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "host/web/pipe.hpp"

namespace zanur::host::web {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A reader's first wait races the first piece written from another thread: the piece may come
// between the reader's look at an empty pipe and its arranging to be woken. Each round starts
// both at once on a pool of threads; a read that has not ended a second later is stuck.
TEST(Pipe, AFirstReadGetsAPieceWrittenWhileItBeginsToWait) {
    asio::io_context ctx;
    auto work = asio::make_work_guard(ctx);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });

    // Each round's pipe and promises outlive the pool's threads: a coroutine may still be
    // returning from the promise it just kept.
    struct Round {
        std::unique_ptr<PipeEnd> writer_end, reader_end;
        std::promise<std::size_t> read;
        std::promise<void> written;
    };
    constexpr int rounds = 3000;
    std::vector<std::unique_ptr<Round>> kept;
    int stuck = 0;
    for (int round = 0; round < rounds && stuck == 0; ++round) {
        auto& r = *kept.emplace_back(std::make_unique<Round>());
        std::tie(r.writer_end, r.reader_end) = make_pipe();
        auto got = r.read.get_future();
        auto done = r.written.get_future();
        asio::co_spawn(
            asio::make_strand(ctx),
            [&r]() -> asio::awaitable<void> {
                std::vector<std::uint8_t> buf(64);
                auto n = co_await r.reader_end->read_some(buf);
                r.read.set_value(n ? *n : 0);
            },
            asio::detached);
        asio::co_spawn(
            asio::make_strand(ctx),
            [&r]() -> asio::awaitable<void> {
                const std::uint8_t piece[] = {1, 2, 3};
                (void)co_await r.writer_end->write_all(piece);
                r.written.set_value();
            },
            asio::detached);
        if (got.wait_for(1s) != std::future_status::ready) {
            ++stuck;
            // Let the stuck reader go.
            r.reader_end->close();
            got.wait();
        } else {
            EXPECT_EQ(got.get(), 3u) << round;
        }
        done.wait();
    }
    EXPECT_EQ(stuck, 0);

    work.reset();
    ctx.stop();
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace zanur::host::web

#include "common/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <pthread.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "common/blocking_pool.hpp"
#include "common/thread_name.hpp"

namespace zanur {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Runtime, RunsOnExactlyTwoThreadsNamedZanurHost) {
    Runtime rt;
    std::mutex m;
    std::set<std::thread::id> ids;
    std::set<std::string> names;
    // Two handlers that can only both pass the latch if two threads run them at once.
    std::latch both(2);
    std::promise<void> done1, done2;
    auto record = [&] {
        std::lock_guard g(m);
        ids.insert(std::this_thread::get_id());
        names.insert(this_thread_name());
    };
    asio::post(rt.context(), [&] { record(); both.arrive_and_wait(); done1.set_value(); });
    asio::post(rt.context(), [&] { record(); both.arrive_and_wait(); done2.set_value(); });
    ASSERT_EQ(done1.get_future().wait_for(30s), std::future_status::ready);
    ASSERT_EQ(done2.get_future().wait_for(30s), std::future_status::ready);
    // Many more handlers never meet a third thread.
    std::latch many(200);
    for (int i = 0; i < 200; ++i) asio::post(rt.context(), [&] { record(); many.count_down(); });
    many.wait();
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(names, std::set<std::string>{"zanur-host"});
}

TEST(BlockingPool, ResultComesBackOnTheCallersStrand) {
    Runtime rt;
    auto strand = asio::make_strand(rt.context());
    struct Seen {
        std::string job_thread, resumed_thread;
        bool on_strand;
        int value;
    };
    auto f = asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<Seen> {
            std::string job_thread;
            int v = co_await rt.blocking().run(
                [&job_thread] {
                    job_thread = this_thread_name();
                    return 41 + 1;
                },
                asio::use_awaitable);
            co_return Seen{job_thread, this_thread_name(), strand.running_in_this_thread(), v};
        },
        asio::use_future);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    const Seen s = f.get();
    EXPECT_EQ(s.job_thread, "zanur-blocking");
    EXPECT_EQ(s.resumed_thread, "zanur-host");
    EXPECT_TRUE(s.on_strand);
    EXPECT_EQ(s.value, 42);
}

TEST(BlockingPool, JobCapturesAreReleasedExactlyOnce) {
    asio::io_context owner;
    BlockingPool pool(1);
    auto shared = std::make_shared<int>(3);
    auto f = asio::co_spawn(
        owner,
        [&]() -> asio::awaitable<long> {
            // Named before the co_await: see the note in blocking_pool.hpp.
            auto job = [shared] { return *shared * 2; };
            const int v = co_await pool.run(std::move(job), asio::use_awaitable);
            co_return v + shared.use_count() * 100;
        },
        asio::use_future);
    owner.run();
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(f.get(), 106) << "the job and its copy of the pointer are gone after the result";
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(BlockingPool, VoidJobsAndCallbackCompletionsRunOnTheOwner) {
    asio::io_context owner;
    BlockingPool pool(1, "zanur-test-pool");
    bool ran = false, completed = false;
    std::thread::id job_thread, callback_thread;
    pool.run(
        [&] {
            ran = true;
            job_thread = std::this_thread::get_id();
        },
        asio::bind_executor(owner, [&] {
            completed = true;
            callback_thread = std::this_thread::get_id();
        }));
    // The pending job counts as work on the owner, so run() returns only after the completion.
    owner.run();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(completed);
    EXPECT_NE(job_thread, std::this_thread::get_id());
    EXPECT_EQ(callback_thread, std::this_thread::get_id());

    int got = 0;
    pool.run([] { return 7; }, asio::bind_executor(owner, [&](int v) { got = v; }));
    owner.restart();
    owner.run();
    EXPECT_EQ(got, 7);
}

// The idle action waits for the pool to be quiet: a job that runs longer than the quiet time
// holds it back, and a burst of jobs is followed by one run of it, not one per job.
TEST(BlockingPool, IdleActionRunsOnceAfterTheLastJobOfABurst) {
    using Clock = std::chrono::steady_clock;
    asio::io_context owner;
    BlockingPool pool(2);
    std::mutex m;
    std::vector<Clock::time_point> actions;
    std::promise<void> first_action, second_action;
    pool.when_idle(20ms, [&] {
        std::lock_guard g(m);
        actions.push_back(Clock::now());
        if (actions.size() == 1) first_action.set_value();
        if (actions.size() == 2) second_action.set_value();
    });
    Clock::time_point long_job_end;
    pool.run(
        [&] {
            std::this_thread::sleep_for(200ms);
            long_job_end = Clock::now();
        },
        asio::bind_executor(owner, [] {}));
    for (int i = 0; i < 20; ++i) pool.run([] {}, asio::bind_executor(owner, [] {}));
    owner.run();
    ASSERT_EQ(first_action.get_future().wait_for(30s), std::future_status::ready);
    // One more job after the quiet time: the next run is the one that job brings, so a second,
    // wrong run for the burst would show before it.
    Clock::time_point late_job_end;
    pool.run([&] { late_job_end = Clock::now(); }, asio::bind_executor(owner, [] {}));
    owner.restart();
    owner.run();
    ASSERT_EQ(second_action.get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard g(m);
    ASSERT_GE(actions.size(), 2u);
    EXPECT_GE(actions[0], long_job_end + 20ms);
    EXPECT_GE(actions[1], late_job_end + 20ms) << "a second run followed the burst";
}

TEST(ThreadName, CutToFifteenBytesOnACharacterBoundary) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"zanur-host", "zanur-host"},
        {"zanur-text-focu", "zanur-text-focu"},     // exactly 15
        {"zanur-text-focus", "zanur-text-focu"},    // 16
        {"zanur-overlay-12345", "zanur-overlay-1"},
        {"abcdefghijklmn\xc3\xa9x", "abcdefghijklmn"},  // é would straddle byte 15
        {"abcdefghijklm\xc3\xa9x", "abcdefghijklm\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kernel_thread_name(c.in), c.out) << c.in;
}

TEST(ThreadName, StartedThreadCarriesItsNameFromTheStartAndGetsItsStopToken) {
    std::promise<std::string> name;
    auto got = name.get_future();
    std::latch go(1);
    {
        auto t = start_named_thread("zanur-text-focus", [&](std::stop_token stop) {
            go.wait();
            name.set_value(this_thread_name());
            while (!stop.stop_requested()) std::this_thread::yield();
        });
        // Seen from outside before the body has run.
        char outside[16] = {};
        ASSERT_EQ(pthread_getname_np(t.native_handle(), outside, sizeof outside), 0);
        EXPECT_STREQ(outside, "zanur-text-focu");
        go.count_down();
        ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    }  // the jthread asks the body to stop and joins
    EXPECT_EQ(got.get(), "zanur-text-focu");
}

}  // namespace
}  // namespace zanur

#include "host/exec/supervise.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/select_loop.hpp"
#include "common/waker.hpp"
#include "platform/process/tree_kill.hpp"

namespace zanur::host::exec {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using vexo::messages::exec::Stream;

namespace {

// One output pipe and the pump that reads it; touched only on the command's strand.
struct PumpState {
    PumpState(const asio::any_io_executor& ex, int fd) : pipe(ex, fd), timer(ex) {}
    asio::posix::stream_descriptor pipe;
    asio::steady_timer timer;
    bool done = false;
    bool aborted = false;

    void abort() {
        aborted = true;
        boost::system::error_code ignored;
        pipe.cancel(ignored);
        timer.cancel();
    }
};

// The wait for the process's end, on a duplicate of its pidfd.
struct ExitWatch {
    ExitWatch(const asio::any_io_executor& ex, int fd) : descriptor(ex, fd) {}
    asio::posix::stream_descriptor descriptor;
    bool ended = false;
};

asio::awaitable<void> pump_output(std::shared_ptr<PumpState> pump, std::uint32_t id, Stream stream,
                                  std::shared_ptr<OutputState> state, EventSender events, WakeHandle wake,
                                  ExecLimits limits) {
    std::vector<std::uint8_t> buffer(limits.read_size);
    for (;;) {
        boost::system::error_code ec;
        const std::size_t got =
            co_await pump->pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || got == 0 || pump->aborted) break;
        state->progress.store(true);
        const std::size_t allowed = take_budget(state->sent, got, limits.output_budget);
        if (allowed < got) state->truncated.store(true);
        // Over the budget the data is dropped, but reading goes on so the process never
        // blocks on a full pipe.
        if (allowed == 0) continue;
        if (const auto delay = state->pacer->reserve(allowed, Clock::now()); delay.count() > 0) {
            pump->timer.expires_after(delay);
            boost::system::error_code tec;
            co_await pump->timer.async_wait(asio::redirect_error(asio::use_awaitable, tec));
            if (pump->aborted) break;
        }
        state->progress.store(true);
        post_event(events, vexo::messages::exec::event::Output{
                               id, stream, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(allowed))});
    }
    pump->done = true;
    wake.notify();
}

asio::awaitable<void> watch_exit(std::shared_ptr<ExitWatch> watch, WakeHandle wake) {
    boost::system::error_code ec;
    co_await watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                          asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) watch->ended = true;
    wake.notify();
}

enum class Outcome { Exited, WaitFailed, TimedOut, Cancelled };

std::shared_ptr<PumpState> start_pump(const asio::any_io_executor& ex, platform::process::UniqueFd fd, std::uint32_t id,
                                      Stream stream, const std::shared_ptr<OutputState>& state, const EventSender& events,
                                      const WakeHandle& wake, const ExecLimits& limits) {
    auto pump = std::make_shared<PumpState>(ex, fd.release());
    auto task = pump_output(pump, id, stream, state, events, wake, limits);
    asio::co_spawn(ex, std::move(task), asio::detached);
    return pump;
}

}  // namespace

Select<WaitBranch> command_wait(std::function<bool()> exited, Clock::time_point deadline, CancelReceiver& cancel) {
    using Step = Select<WaitBranch>::Step;
    Select<WaitBranch> select;
    select.source([exited = std::move(exited)](Clock::time_point) {
        return exited() ? Step::ended(WaitBranch::Exit) : Step::idle();
    });
    select.timer([deadline](Clock::time_point) { return std::optional<Clock::time_point>(deadline); },
                 [](Clock::time_point) { return std::optional<WaitBranch>(WaitBranch::Timer); });
    select.channel(cancel, [](CancelSignal) { return std::optional<WaitBranch>(WaitBranch::Cancel); });
    return select;
}

std::optional<std::int32_t> exit_code_of(const platform::process::ExitStatus& status) {
    if (status.code) return *status.code;
    if (status.signal) return 128 + *status.signal;
    return std::nullopt;
}

asio::awaitable<void> wait_and_kill(CommandRun run) {
    const auto started = Clock::now();
    const auto ex = co_await asio::this_coro::executor;
    Waker waker(ex);
    const WakeHandle wake = waker.handle();
    auto state = std::make_shared<OutputState>(run.pacer);

    auto out = start_pump(ex, run.child.take_output(), run.id, Stream::Out, state, run.events, wake, run.limits);
    auto errp = start_pump(ex, run.child.take_error(), run.id, Stream::Err, state, run.events, wake, run.limits);

    auto exit_watch = std::make_shared<ExitWatch>(ex, ::dup(run.child.exit_descriptor()));
    {
        auto task = watch_exit(exit_watch, wake);
        asio::co_spawn(ex, std::move(task), asio::detached);
    }
    run.cancel.set_waker(wake);
    const auto deadline = started + run.timeout;

    Outcome outcome = Outcome::WaitFailed;
    std::optional<std::int32_t> code;
    auto wait = command_wait([&exit_watch] { return exit_watch->ended; }, deadline, run.cancel);
    for (;;) {
        const WaitBranch branch = co_await next_end(wait, *system_steady_time(), waker, SelectStart::random);
        if (branch == WaitBranch::Exit) {
            auto status = run.child.try_reap();
            if (status && !*status) {  // not ended after all: wait on
                exit_watch->ended = false;
                auto task = watch_exit(exit_watch, wake);
                asio::co_spawn(ex, std::move(task), asio::detached);
                continue;
            }
            outcome = status ? Outcome::Exited : Outcome::WaitFailed;
            if (status) code = exit_code_of(**status);
            break;
        }
        outcome = branch == WaitBranch::Timer ? Outcome::TimedOut : Outcome::Cancelled;
        break;
    }

    if (outcome == Outcome::TimedOut || outcome == Outcome::Cancelled) {
        platform::process::kill_tree(run.child.pid(), run.child.group());
        // Waited for with a bound: a process the system cannot end at once is left behind
        // rather than hold the report back for ever.
        const auto kill_deadline = Clock::now() + run.limits.kill_wait;
        while (!exit_watch->ended && Clock::now() < kill_deadline) co_await waker.wait_until(kill_deadline);
        if (exit_watch->ended) (void)run.child.try_reap();
    }
    boost::system::error_code ignored;
    exit_watch->descriptor.cancel(ignored);

    // The output still in the pipes, for as long as it keeps coming, in windows.
    auto drain_deadline = Clock::now() + run.limits.drain_window;
    while (!(out->done && errp->done)) {
        if (Clock::now() >= drain_deadline) {
            if (state->progress.exchange(false)) {
                drain_deadline = Clock::now() + run.limits.drain_window;
                continue;
            }
            out->abort();
            errp->abort();
            break;
        }
        co_await waker.wait_until(drain_deadline);
    }

    run.running->remove(run.id);
    run.notice(notice::Finished{code, Clock::now() - started, run.id, outcome == Outcome::TimedOut,
                                outcome == Outcome::Cancelled});
    post_event(run.events, vexo::messages::exec::event::Exit{run.id, code, outcome == Outcome::TimedOut,
                                                             outcome == Outcome::Cancelled, state->truncated.load()});
}

}  // namespace zanur::host::exec

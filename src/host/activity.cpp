#include "host/activity.hpp"

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation function when the
// frame of a spawned coroutine is inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zanur::activity {

namespace {

// The idle time comes in whole milliseconds, so the instant it gives moves by up to one
// millisecond between samples of the same input; that much is not new input.
constexpr std::chrono::milliseconds granularity{1};

}  // namespace

bool sample(engine::InputState& input, std::optional<std::chrono::milliseconds> idle, Instant now) {
    if (!idle) return false;
    const Instant t = now - *idle;
    std::lock_guard g(input.instants_mutex);
    if (input.last_local_input && t <= *input.last_local_input + granularity) return false;
    if (input.last_injected_input && t <= *input.last_injected_input + injection_window) return false;
    input.last_local_input = t;
    return true;
}

boost::asio::awaitable<void> run_probe_task(std::chrono::milliseconds period,
                                            std::shared_ptr<engine::ActivityProbe> probe,
                                            std::weak_ptr<engine::HostContext> engine,
                                            engine::WeakCommandSender commands) {
    if (period <= std::chrono::milliseconds::zero()) period = std::chrono::milliseconds(1);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();  // first sample at once
    for (;;) {
        timer.expires_at(next);
        auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return;
        {
            auto context = engine.lock();
            if (!context) co_return;
            const auto now = std::chrono::steady_clock::now();
            if (sample(*context->input, probe->idle_time(), now)) {
                auto sender = commands.upgrade();
                if (!sender) co_return;
                if (!engine::send_command(*sender, engine::command::LocalActivity{})) co_return;
            }
        }
        // The next instant of the regular schedule that is still ahead: a held-up task takes
        // one sample, not a burst.
        const auto now = std::chrono::steady_clock::now();
        next += period;
        if (next <= now) next += ((now - next) / period + 1) * period;
    }
}

}  // namespace zanur::activity

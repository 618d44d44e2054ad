#include "host/engine/activity.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zanur::host::engine {

namespace {

// The idle time comes in whole milliseconds, so the instant it gives moves by up to one
// millisecond between samples of the same input; that much is not new input.
constexpr std::chrono::milliseconds granularity{1};

}  // namespace

bool sample_activity(input::InputContext& input, std::optional<std::chrono::milliseconds> idle, Instant now) {
    bool not_blocked = true;
    if (input.can_block_input) {
        std::lock_guard g(input.input_lock);
        if (input.overlay) not_blocked = !input.overlay->is_input_blocked();
    }
    if (!idle) return false;
    const Instant t = now - *idle;
    std::lock_guard g(input.activity_lock);
    if (input.last_local && t <= *input.last_local + granularity) return false;
    if (input.last_injected && t <= *input.last_injected + injection_window) return false;
    input.last_local = t;
    return not_blocked;
}

boost::asio::awaitable<void> run_activity_probe(std::chrono::milliseconds period, std::shared_ptr<context::ActivityProbe> probe,
                                                std::weak_ptr<context::HostContext> shared, core::WeakCommandSender commands) {
    if (period <= std::chrono::milliseconds::zero()) period = std::chrono::milliseconds(1);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();  // first sample at once
    for (;;) {
        timer.expires_at(next);
        auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return;
        {
            auto context = shared.lock();
            if (!context) co_return;
            const auto now = std::chrono::steady_clock::now();
            if (context->services.input && sample_activity(*context->services.input, probe->idle_time(), now)) {
                auto sender = commands.upgrade();
                if (!sender) co_return;
                if (!core::send_command(*sender, core::command::LocalActivity{})) co_return;
            }
        }
        // The next instant of the regular schedule that is still ahead: a held-up task takes
        // one sample, not a burst.
        const auto now = std::chrono::steady_clock::now();
        next += period;
        if (next <= now) next += ((now - next) / period + 1) * period;
    }
}

std::optional<core::TaskHandle> start_activity_probe(const context::LocalActivity& setting, std::shared_ptr<context::ActivityProbe> platform_probe,
                                              const boost::asio::any_io_executor& executor,
                                              std::weak_ptr<context::HostContext> shared, core::WeakCommandSender commands) {
    using Mode = context::LocalActivity::Mode;
    std::shared_ptr<context::ActivityProbe> source;
    std::chrono::milliseconds period{100};
    switch (setting.mode) {
        case Mode::Off: return std::nullopt;
        case Mode::Default: source = std::move(platform_probe); break;
        case Mode::Custom:
            source = setting.probe;
            period = setting.period;
            break;
    }
    if (!source) return std::nullopt;
    return core::TaskHandle::spawn(executor,
                             run_activity_probe(period, std::move(source), std::move(shared), std::move(commands)));
}

}  // namespace zanur::host::engine

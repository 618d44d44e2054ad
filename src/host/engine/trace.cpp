#include "host/engine/trace.hpp"

#include <cstdio>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include "common/log.hpp"

namespace zanur::host::engine {

std::optional<std::string> lateness_text(std::chrono::nanoseconds late) {
    if (late <= stall_late_threshold) return std::nullopt;
    // Tenths of a second, rounded to the nearest.
    const auto tenths = (late.count() + 50'000'000) / 100'000'000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%lld", static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10));
    return std::string(log::in_language("moteur en retard de ", "engine late by ")) + buf +
           std::string(log::in_language(" s (fils occupés par un travail bloquant)", " s (threads busy with blocking work)"));
}

boost::asio::awaitable<void> run_stall_watcher() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + stall_check_period;
        timer.expires_at(deadline);
        auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return;
        if (auto text = lateness_text(std::chrono::steady_clock::now() - deadline)) log::line(*text);
    }
}

}  // namespace zanur::host::engine

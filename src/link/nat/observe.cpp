#include "link/nat/observe.hpp"

#include <atomic>

#include <sys/random.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/waker.hpp"
#include "link/udp_errors.hpp"

namespace zanur::link::nat {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

void ProbeStop::stop() {
    std::vector<WakeHandle> watchers;
    {
        std::lock_guard g(mutex_);
        stopped_ = true;
        watchers.swap(watchers_);
    }
    for (const auto& w : watchers) w.notify();
}

bool ProbeStop::stopped() const {
    std::lock_guard g(mutex_);
    return stopped_;
}

void ProbeStop::watch(const WakeHandle& handle) {
    {
        std::lock_guard g(mutex_);
        if (!stopped_) {
            watchers_.push_back(handle);
            return;
        }
    }
    handle.notify();
}

namespace {

bool fill_random(ObserveToken& token) {
    std::size_t filled = 0;
    while (filled < token.size()) {
        const ssize_t n = getrandom(token.data() + filled, token.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Clock::time_point> deadline_after(std::chrono::nanoseconds wait) {
    const auto now = Clock::now();
    if (wait > Clock::time_point::max() - now) return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(wait);
}

std::optional<ObservedSocket> observed_result(const UdpEndpoint& observed,
                                              std::shared_ptr<asio::ip::udp::socket> socket) {
    if (!observed.address().is_v4() || observed.port() == 0) return std::nullopt;
    boost::system::error_code ec;
    const auto local = socket->local_endpoint(ec);
    if (ec) return std::nullopt;
    return ObservedSocket{observed, std::move(socket), local.port()};
}

struct Race {
    std::mutex mutex;
    std::optional<ObservedSocket> winner;
    unsigned running = 0;
    std::shared_ptr<ProbeStop> stop = std::make_shared<ProbeStop>();
};

asio::awaitable<void> race_one(std::shared_ptr<Race> race, WakeHandle done, std::chrono::nanoseconds try_wait,
                               std::uint32_t tries, std::optional<UdpEndpoint> observer) {
    auto result = co_await observe_task(try_wait, tries, observer, race->stop);
    bool won = false;
    {
        std::lock_guard g(race->mutex);
        if (result && !race->winner) {
            race->winner = std::move(result);
            won = true;
        }
        --race->running;
    }
    if (won) race->stop->stop();
    done.notify();
}

}  // namespace

asio::awaitable<ObserveOutcome> await_observed(asio::ip::udp::socket& socket, const UdpEndpoint& observer,
                                               const ObserveToken& token, std::optional<Clock::time_point> deadline,
                                               const std::shared_ptr<ProbeStop>& stop) {
    Waker waker(co_await asio::this_coro::executor);
    if (stop) stop->watch(waker.handle());
    // One readiness wait at a time; its handler only wakes this loop, which then reads.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::uint8_t> buffer(1500);
    for (;;) {
        if (stop && stop->stopped()) co_return ObserveOutcome{ObserveWait::stopped, std::nullopt};
        boost::system::error_code ec;
        UdpEndpoint from;
        const std::size_t n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
        if (!ec) {
            if (from != observer) continue;
            if (auto address = parse_observed(std::span(buffer.data(), n), token))
                co_return ObserveOutcome{ObserveWait::answered, address};
            continue;
        }
        if (is_refused_or_reset(ec)) continue;
        if (!is_would_block(ec)) co_return ObserveOutcome{ObserveWait::receive_error, std::nullopt};
        if (deadline && Clock::now() >= *deadline) co_return ObserveOutcome{ObserveWait::deadline, std::nullopt};
        if (!armed->exchange(true)) {
            socket.async_wait(asio::socket_base::wait_read, [armed, handle = waker.handle()](boost::system::error_code) {
                armed->store(false);
                handle.notify();
            });
        }
        if (deadline)
            co_await waker.wait_until(*deadline);
        else
            co_await waker.wait();
    }
}

asio::awaitable<std::optional<ObservedSocket>> observe_task(std::chrono::nanoseconds try_wait, std::uint32_t tries,
                                                            std::optional<UdpEndpoint> observer,
                                                            std::shared_ptr<ProbeStop> stop) {
    auto socket = std::make_shared<asio::ip::udp::socket>(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket->open(asio::ip::udp::v4(), ec);
    if (!ec) socket->bind(UdpEndpoint(asio::ip::address_v4::any(), 0), ec);
    if (!ec) socket->non_blocking(true, ec);
    if (ec || !observer) co_return std::nullopt;
    ObserveToken token{};
    if (!fill_random(token)) co_return std::nullopt;
    const auto request = observe_request(token);
    for (std::uint32_t attempt = 0; attempt < tries; ++attempt) {
        if (stop && stop->stopped()) break;
        co_await socket->async_send_to(asio::buffer(request), *observer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        const auto outcome = co_await await_observed(*socket, *observer, token, deadline_after(try_wait), stop);
        if (outcome.how == ObserveWait::answered) co_return observed_result(*outcome.address, std::move(socket));
        if (outcome.how == ObserveWait::stopped) break;
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<ObservedSocket>> observe_first(unsigned count, std::chrono::nanoseconds try_wait,
                                                             std::uint32_t tries, std::optional<UdpEndpoint> observer) {
    const auto executor = co_await asio::this_coro::executor;
    auto race = std::make_shared<Race>();
    race->running = count;
    Waker waker(executor);
    for (unsigned i = 0; i < count; ++i)
        asio::co_spawn(executor, race_one(race, waker.handle(), try_wait, tries, observer), asio::detached);
    for (;;) {
        {
            std::lock_guard g(race->mutex);
            if (race->winner || race->running == 0) co_return std::move(race->winner);
        }
        co_await waker.wait();
    }
}

}  // namespace zanur::link::nat

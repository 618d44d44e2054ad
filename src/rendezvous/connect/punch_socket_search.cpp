#include "rendezvous/connect/punch_socket_search.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zanur::rendezvous::connect {

namespace asio = boost::asio;

std::chrono::nanoseconds per_try_wait(std::chrono::nanoseconds budget) {
    const auto third = budget / 3;
    return std::max<std::chrono::nanoseconds>(third, std::chrono::milliseconds(1));
}

asio::awaitable<std::optional<link::nat::ObservedSocket>> observe_punch_socket(std::string observer,
                                                                              std::chrono::nanoseconds budget) {
    const auto colon = observer.rfind(':');
    if (colon == std::string::npos) co_return std::nullopt;
    std::string host = observer.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = observer.substr(colon + 1);
    asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, results] = co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    std::optional<link::UdpEndpoint> target;
    for (const auto& entry : results)
        if (entry.endpoint().address().is_v4()) {
            target = entry.endpoint();
            break;
        }
    if (!target) co_return std::nullopt;
    co_return co_await link::nat::observe_first(punch_search_queries, per_try_wait(budget), punch_search_tries,
                                                target);
}

}  // namespace zanur::rendezvous::connect

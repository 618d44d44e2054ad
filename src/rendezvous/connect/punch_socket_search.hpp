// The punch socket search: six observed-address queries at once against the observer, the
// first answer kept with its socket.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "link/nat/observe.hpp"

namespace zanur::rendezvous::connect {

inline constexpr unsigned punch_search_queries = 6;
inline constexpr std::uint32_t punch_search_tries = 3;

// The wait of one try: a third of the budget, at least 1 ms.
std::chrono::nanoseconds per_try_wait(std::chrono::nanoseconds budget);

// `observer` is "host:port"; its first IPv4 address is asked. Nothing when it does not resolve
// to IPv4 or no query is answered.
boost::asio::awaitable<std::optional<link::nat::ObservedSocket>> observe_punch_socket(std::string observer,
                                                                                     std::chrono::nanoseconds budget);

}  // namespace zanur::rendezvous::connect

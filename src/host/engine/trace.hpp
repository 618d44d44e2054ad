// The stall watcher: a runtime task that notices when the runtime wakes it late, which shows
// runtime threads held by blocking work.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace zanur::host::engine {

inline constexpr std::chrono::milliseconds stall_check_period{1'000};
inline constexpr std::chrono::milliseconds stall_late_threshold{500};

// The log text for a wake-up `late` after its deadline, or none when it is not late enough.
std::optional<std::string> lateness_text(std::chrono::nanoseconds late);

// Every second, sleeps until one second after the current time and logs when it woke more
// than half a second late. Never ends by itself.
boost::asio::awaitable<void> run_stall_watcher();

}  // namespace zanur::host::engine

// The local-activity probe: a task that samples the local user's idle time and tells the
// engine (a LocalActivity command) when someone at the host touched the keyboard or the mouse, leaving
// out the host's own injected input.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/engine/engine.hpp"

namespace zanur::host::engine {

// Input injected for a controller shows in the idle time too; a local input instant this close
// after an injection is taken for it.
inline constexpr std::chrono::milliseconds injection_window{60};

// True when the idle time shows local input newer than the last one seen and more than 60 ms
// after the last injected input, and the overlay does not block local input. The last seen
// instant is updated.
bool sample_activity(input::InputContext& input, std::optional<std::chrono::milliseconds> idle, Instant now);

// Samples every `period` (missed periods are skipped, not caught up) until the engine's shared
// record or its command channel is gone. Holds neither alive.
boost::asio::awaitable<void> run_activity_probe(std::chrono::milliseconds period, std::shared_ptr<context::ActivityProbe> probe,
                                                std::weak_ptr<context::HostContext> shared, core::WeakCommandSender commands);

// Starts the task for the setting: none when it is Off; Default samples `platform_probe`
// (the desktop's idle time) every 100 ms, Custom its own probe at its own period. Without a
// probe to sample nothing starts.
std::optional<core::TaskHandle> start_activity_probe(const context::LocalActivity& setting, std::shared_ptr<context::ActivityProbe> platform_probe,
                                              const boost::asio::any_io_executor& executor,
                                              std::weak_ptr<context::HostContext> shared, core::WeakCommandSender commands);

}  // namespace zanur::host::engine

// The active phase's select loop: each turn pushes out what the send paths queued, then polls
// its sources in a fixed order (engine orders first, then the write, the controller's next
// frame, the media sources, the timers and the latest-value channels) and handles the first
// ready one; when none is ready it sleeps on the session's one Waker until the earliest
// deadline. It returns why the session ended.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "host/core/end_reasons.hpp"
#include "host/session/active/active_state.hpp"
#include "host/session/session_io.hpp"

namespace zanur::host::session::active {

// The controller's frames are not read while this many file requests wait for the worker.
inline constexpr std::uint32_t FILE_REQUESTS_READ_LIMIT = 256;

// Runs until a source ends the session; the goodbye code is left in `s.goodbye`. The
// session's clock, timers and tick interval are set up by the announcement.
boost::asio::awaitable<core::SessionEndReason> run_active_loop(std::shared_ptr<ActiveSession> s, session::SessionIo& io);

}  // namespace zanur::host::session::active

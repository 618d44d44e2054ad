// The active phase's select loop: each turn pushes out what the send paths queued, then polls
// its seventeen sources in a fixed order (engine orders first, then the write, the controller's
// next frame, the media sources, the timers and the latest-value channels) and handles the
// first ready one; when none is ready it sleeps on the session's one Waker until the earliest
// deadline. It returns the end reason.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "host/net/byte_transport.hpp"
#include "host/session/active/active_state.hpp"
#include "host/session/session_io.hpp"

namespace zanur::host::session::active {

// The branches in poll order; bit k of the disable mask is branch k.
enum class Branch : std::uint8_t {
    EngineOrder = 0,
    Write = 1,
    ControllerFrame = 2,
    ImageJob = 3,
    VideoOutputs = 4,
    WebRtcDriver = 5,
    SideChannels = 6,
    SystemSound = 7,
    CapturedFrame = 8,
    FileReplies = 9,
    Inactivity = 10,
    Arrival = 11,
    Wakeup = 12,
    ImageStart = 13,
    ControlView = 14,
    AccessView = 15,
    Tick = 16,
};
inline constexpr std::size_t BRANCH_COUNT = 17;
inline constexpr std::uint32_t FILE_REQUESTS_READ_LIMIT = 256;

// Which branches sit out this turn (bit k = branch k).
std::uint32_t disable_mask(const ActiveSession& s, bool write_running, std::optional<Instant> wakeup);

// Runs until an arm produces an end reason; the goodbye code is left in `s.goodbye`. The
// session's clock, timers and tick interval are set up by the announcement.
boost::asio::awaitable<std::uint8_t> run_active_loop(std::shared_ptr<ActiveSession> s, session::SessionIo& io);

}  // namespace zanur::host::session::active

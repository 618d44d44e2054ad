// The waits of a session between its handshake and its active phase: for the local user's
// consent and for the engine's attach answer. Each races the answer, its deadline, the
// controller's next frame and the engine's orders, from a random start on every poll.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/oneshot.hpp"
#include "host/session/session_io.hpp"

namespace zanur::host::session {

// The value read when the engine let the answer's sender go without answering.
inline constexpr std::uint8_t consent_abandoned = 2;
inline constexpr std::uint8_t attach_abandoned = 254;

struct WaitRecord {
    oneshot<std::uint8_t>::Receiver answer;
    Deadline deadline;
    std::uint8_t abandoned_value = attach_abandoned;
};

// Bits of the branches that already reported: 1 answer, 2 deadline, 4 frame, 8 orders.
using BranchDone = std::uint8_t;

struct WaitOutcome {
    enum class Kind { answer, deadline, frame, order, no_branch_left } kind = Kind::no_branch_left;
    std::uint8_t answer = 0;
    std::optional<PumpItem> item;
    std::optional<engine::EngineToPeer> order;  // none with kind order: the channel closed
};

boost::asio::awaitable<WaitOutcome> await_answer(WaitRecord& record, SessionIo& io, BranchDone& done);

}  // namespace zanur::host::session

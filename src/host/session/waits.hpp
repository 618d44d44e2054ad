// The waits of a session between its handshake and its active phase: for the local user's
// consent and for the engine's attach answer. Each races the answer, its deadline, the
// controller's next frame and the engine's orders, from a random start on every poll.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/oneshot.hpp"
#include "host/core/engine_command.hpp"
#include "host/session/session_io.hpp"

namespace zanur::host::session {

// The answer, or its deadline: `Answer` is core::ConsentAnswer for the consent wait and the
// core::AttachAnswer for the attach wait.
template <class Answer>
struct WaitRecord {
    typename oneshot<Answer>::Receiver answer;
    Deadline deadline;
};

// Bits of the branches that already reported: 1 answer, 2 deadline, 4 frame, 8 orders.
using BranchDone = std::uint8_t;

enum class WaitEnd { answer, deadline, frame, order, no_branch_left };

template <class Answer>
struct WaitOutcome {
    WaitEnd kind = WaitEnd::no_branch_left;
    std::optional<Answer> answer;  // none with kind answer: the engine let the sender go unanswered
    std::optional<PumpItem> item;
    std::optional<core::EngineToPeer> order;  // none with kind order: the channel closed
};

// Defined for core::ConsentAnswer and std::uint8_t.
template <class Answer>
boost::asio::awaitable<WaitOutcome<Answer>> await_answer(WaitRecord<Answer>& record, SessionIo& io, BranchDone& done);

// Waits until one branch ends the wait, as await_answer does, but lets by the engine's orders
// that `lets_by` accepts: each is dropped and the wait goes on, same deadline.
using LetsBy = bool (*)(const core::EngineToPeer& order);
template <class Answer>
boost::asio::awaitable<WaitOutcome<Answer>> wait_for_answer(WaitRecord<Answer>& record, SessionIo& io, LetsBy lets_by);

}  // namespace zanur::host::session

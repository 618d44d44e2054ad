// The peer session task: one per admitted connection, from the first byte to the last. It runs
// the handshake under its deadline, waits for the local user and the engine, answers the
// controller, hands over to the active phase and reports the end to the engine.
#pragma once

#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "host/context/host_context.hpp"
#include "host/session/accepted_peer.hpp"
#include "host/session/active_end.hpp"
#include "host/session/session_args.hpp"
#include "host/session/session_io.hpp"

namespace zanur::host::session {

// What the active phase is given once the controller is in. The pump's limit is already raised
// and the accepting reply written; no byte read since the handshake has been lost.
struct ActiveContext {
    SessionArgs& args;
    SessionIo& io;
    AcceptedPeer& peer;
    std::string_view transport_label;
};

// The active phase used until the session's own is in place: the session ends at once, on the
// host's side, without a goodbye.
boost::asio::awaitable<ActiveEnd> end_at_once(ActiveContext& context);

// The session's own active phase: the announcement, the select loop and the end step (which
// writes the goodbye, shuts the write side and reports the end).
boost::asio::awaitable<void> run_active_phase(ActiveContext& context);

// The task's body: runs the session, then always posts ConnectionEnded {id, ProtocolOrIo, EndOrigin::TaskReturned}.
boost::asio::awaitable<void> spawn_session(SessionArgs args);

boost::asio::awaitable<void> run_session(SessionArgs& args);

// [code][payload] sealed and written; false when sealing or writing failed.
boost::asio::awaitable<bool> send_message(net::ByteTransport& out, vexo::channel::ChannelKeys& keys, std::uint8_t code,
                                          std::span<const std::uint8_t> payload);

}  // namespace zanur::host::session

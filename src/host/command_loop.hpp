// The engine's command loop: the one task that owns EngineState. It takes one item per turn
// from five sources (inbox, commands, peer records, capture failures, a 1-second tick), polled
// from a random start so that none has priority, and runs the shutdown sequence when it stops.
#pragma once

#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "host/engine.hpp"

namespace zanur::engine {

// The handlers of the sources whose work belongs to the engine's command side. The loop calls
// them one at a time, to completion; a handler that throws stops the engine (with its full
// shutdown sequence) and the stop is reported as a fault.
struct LoopHandlers {
    std::function<void(EngineState&, IncomingConnection)> connection;
    std::function<void(EngineState&, EngineCommand)> command;
    std::function<void(EngineState&, PeerToEngine)> peer_record;
    std::function<void(EngineState&, platform::PlatformError)> capture_failure;
    std::function<void(EngineState&, std::uint32_t)> tick;
};

// The engine's own handlers.
LoopHandlers default_handlers();

boost::asio::awaitable<void> run_command_loop(CommandLoopParts parts, LoopHandlers handlers);

// The periodic work: access tick, resumable list, and the local permission flags on even ticks.
void on_tick(EngineState& state, std::uint32_t tick_count);

// Admits the connection under the global and per-key limits (a refused one is dropped and
// closed, silently), registers it and starts its session task.
void accept_connection(EngineState& state, IncomingConnection connection);

// Commands whose handling comes with the engine's command handlers; none is acted on yet.
void handle_command(EngineState& state, EngineCommand command);

// Records of the sessions: connection ends clear the session table; attach requests wait,
// unanswered, until their session ends.
void handle_peer_record(EngineState& state, PeerToEngine record);

}  // namespace zanur::engine

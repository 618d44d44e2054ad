// The engine's command loop: the one task that owns EngineState. It takes one item per turn
// from six sources (inbox, commands, peer records, capture failures, a 1-second tick, the
// connections waiting for a place while any waits), polled
// from a random start so that none has priority, and runs the shutdown sequence when it stops.
#pragma once

#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "host/engine/engine.hpp"

namespace zanur::host::engine {

// The handlers of the sources whose work belongs to the engine's command side. The loop calls
// them one at a time, to completion; a handler that throws stops the engine (with its full
// shutdown sequence) and the stop is reported as a fault. Those that need the time are given
// the turn's `now` instead of reading the clock.
struct LoopHandlers {
    std::function<void(EngineState&, net::IncomingConnection, Instant)> connection;
    std::function<void(EngineState&, core::EngineCommand, Instant)> command;
    std::function<void(EngineState&, core::PeerToEngine, Instant)> peer_record;
    std::function<void(EngineState&, platform::PlatformError)> capture_failure;
    std::function<void(EngineState&, std::uint32_t, Instant)> tick;
};

// The engine's own handlers.
LoopHandlers default_handlers();

boost::asio::awaitable<void> run_command_loop(CommandLoopParts parts, LoopHandlers handlers);

// The periodic work: access and chat ticks, the end of a local-activity pause, the resumable
// list, the local permission flags on even ticks, and the memory a churn of strangers freed
// once it is over.
void on_tick(EngineState& state, std::uint32_t tick_count, Instant now);

// Admits the connection under the global and per-key limits, registers it and starts its session
// task; one that finds no place waits for one (admit_waiting), and one refused for good is
// dropped and closed, silently.
void accept_connection(EngineState& state, net::IncomingConnection connection, Instant now);
// Starts the sessions of the connections waiting for a place, oldest first, as places free;
// those that waited too long are closed.
void admit_waiting(EngineState& state, Instant now);
// When the connections waiting for a place should be looked at again; none while none waits.
std::optional<Instant> next_place_check(const EngineState& state);

// The shell's commands (commands.cpp).
void handle_command(EngineState& state, core::EngineCommand command, Instant now);

// The records of the sessions, the handshake and the workers (record_handlers.cpp).
void handle_peer_record(EngineState& state, core::PeerToEngine record, Instant now);

}  // namespace zanur::host::engine

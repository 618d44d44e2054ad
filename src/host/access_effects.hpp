// What the engine does with the access state's effects, the password verifier task that a new
// password starts, and the published list of resumable controllers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/engine.hpp"

namespace zanur::engine {

// Carries out the effects in order. `end_code` is the goodbye code for sessions an effect
// ends. Password changes and failures are handled here; the session effects come with the
// engine's attach and session-end handling.
void apply_access_effects(EngineState& state, access::Effects effects, std::uint8_t end_code);

// What one verifier derivation needs; everything is moved into the task.
struct VerifierJob {
    WipedText password;
    std::optional<std::uint32_t> iterations;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> latest;         // highest generation published
    std::shared_ptr<watch<SharedVerifier>::Sender> publisher;
    std::shared_ptr<HostContext> context;                       // accept switch and events
};

// Derives the verifier on the blocking pool and publishes it unless a newer password's
// verifier was published first (that one's key is wiped instead). A failed derivation stops
// new sessions (they are refused as busy) and tells the user.
void compute_verifier(const BlockingSpawner& spawn, VerifierJob job);

// The blocking step and the publication, for a caller that is already off the runtime.
void run_verifier_job(VerifierJob job);

// Emits HostEvent 28 when the registry's entries (keys, generations, deadlines) changed since
// the last publication; expired entries are purged first.
void publish_resumable(EngineState& state);

}  // namespace zanur::engine

// What the engine does with the access state's effects, the local user's answers to access
// and join requests, the end of a session with its recap, the password verifier task that a
// new password starts, and the published list of resumable controllers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/engine/engine.hpp"

namespace zanur::host::engine {

// Carries out the effects in order. `end_code` is the end reason given to the sessions that
// an effect ends.
void apply_access_effects(EngineState& state, access::Effects effects, core::SessionEndReason end_reason);

// The local user accepts the pending request, with control or to watch only. Inside the
// security delay the accept is refused with AcceptTooEarly and nothing else changes.
void accept_request(EngineState& state, access::PermissionSet permissions, bool with_control);

// Answers the front join request.
void answer_pending(EngineState& state, core::JoinDecision answer);
// Shows the front join request to the controller and the window.
void publish_join_front(EngineState& state);

// The session's last connection has ended: the access state learns whether the session may
// come back, and the recap is shown when the session is over.
void session_ended(EngineState& state, core::SessionEndReason reason, bool show_recap);
// Ends the session when a resumed start left nobody in it.
void end_if_empty(EngineState& state);
// The recap of a session stopped on the host, once the access state shows it.
void emit_stop_recap(EngineState& state, bool show_recap);

// What one verifier derivation needs; everything is moved into the task.
struct VerifierJob {
    core::WipedText password;
    std::optional<std::uint32_t> iterations;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> latest;         // highest generation published
    std::shared_ptr<watch<core::SharedVerifier>::Sender> publisher;
    std::shared_ptr<context::HostContext> context;                       // accept switch and events
};

// Derives the verifier on the blocking pool and publishes it unless a newer password's
// verifier was published first (that one's key is wiped instead); the password is announced
// (PasswordChanged) only after its verifier is published, so a shown password is always accepted.
// A failed derivation stops new sessions (they are refused as busy) and tells the user.
void compute_verifier(const context::BlockingSpawner& spawn, VerifierJob job);

// The blocking step and the publication, for a caller that is already off the runtime.
void run_verifier_job(VerifierJob job);

// Emits ResumableSessions when the registry's entries (keys, generations, deadlines) changed since
// the last publication; expired entries are purged first.
void publish_resumable(EngineState& state, Instant now);

}  // namespace zanur::host::engine

// The engine's attach decisions: a new controller's request (a fresh session, a joiner, the
// request the local user answers, or one parked while the same controller reconnects), the
// resume of a cut session, and the end of a connection with what it leaves resumable.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/oneshot.hpp"
#include "host/core/engine_clock.hpp"
#include "host/core/peer_records.hpp"

namespace zanur::host::context {
struct HostContext;
}  // namespace zanur::host::context

namespace zanur::host::engine {

struct EngineState;

// The attach request waiting for the local user's answer.
struct PendingAttach {
    core::ConnectionId connection = 0;
    oneshot<core::AttachAnswer>::Sender reply;
};

// A further controller asking to join the running session, waiting for the local user.
struct JoinEntry {
    std::string key;        // the caller key, lower-case hexadecimal
    std::string label;
    std::string name;       // at most 128 bytes
    std::string key_shown;
    std::chrono::milliseconds delay{0};
    bool temporary_code = false;  // a temporary code came with the connection
    core::ConnectionId connection = 0;
    oneshot<core::AttachAnswer>::Sender reply;
};

// A controller told it is in (the session's first one or a joiner) whose session is not active
// yet: it holds a place in the roster until its session starts or ends.
struct AdmittedJoiner {
    std::string key;
    bool may_take_control = false;  // it takes control when nobody holds it
    bool takes_control = false;     // the local user hands it control when its session starts
};

// An attach request held back while the same controller's old connection is still registered.
struct ParkedAttach {
    core::AttachRequest request;
    core::ConnectionId old_connection = 0;
    std::uint64_t parked_at = 0;  // ms on the engine clock
};

// The session waiting for the local user's consent before its authentication ends.
struct ConsentWaiter {
    core::ConnectionId connection = 0;
    oneshot<core::ConsentAnswer>::Sender reply;
};

// The attach decisions in progress and the local user's answers.
struct AttachState {
    std::optional<PendingAttach> pending{};
    std::deque<JoinEntry> join_queue{};
    std::map<core::ConnectionId, AdmittedJoiner> admitted{};
    std::vector<ParkedAttach> parked{};
    bool recheck_armed = false;  // the recheck timer of the parked requests runs
    std::map<core::ConnectionId, bool> evicted_old{};  // per resumed connection: it evicted the old one
    bool accept_with_control = true;  // how the local user accepted the pending request
    std::optional<ConsentWaiter> consent_waiter{};
};

// Parks the request while the same controller's old connection is still registered, else
// decides at once. `now`: the present on the steady clock.
void attach_request(EngineState& state, core::AttachRequest request, core::Instant now);
// The old connection of the same controller when the request reconnects it.
std::optional<core::ConnectionId> same_controller_reconnect(const EngineState& state, const core::AttachRequest& request);
// The decision: answered, queued as a join request, or left pending for the local user.
// `same_controller`: a further connection of the controller of the running session.
// `taken_over`: the permissions of the live session whose silent connection this same controller
// replaces; the session is handed to it with them, without asking the person again.
void attach_now(EngineState& state, core::AttachRequest request, bool same_controller = false,
                std::optional<access::PermissionSet> taken_over = std::nullopt);
// Parked requests: attached beside a live old connection, replacing a silent one, or kept
// (a timer posts AttachRecheck every 200 ms while any is kept).
void recheck_parked(EngineState& state, core::Instant now);

// A controller presenting its resume key and generation.
void resume_request(EngineState& state, const core::Key32& key, std::uint64_t generation, core::AttachRequest request,
                    core::Instant now);

// The end of a connection, as reported from `origin`.
void connection_ended(EngineState& state, core::ConnectionId connection, core::SessionEndReason reason,
                      core::peer_record::EndOrigin origin, core::Instant now);

}  // namespace zanur::host::engine

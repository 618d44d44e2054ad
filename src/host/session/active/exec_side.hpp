// The session's side of command execution: its context, built when the host allows commands,
// and the notices that become the audit log's execStarted and execFinished entries.
#pragma once

#include <memory>

#include "host/core/peer_records.hpp"
#include "host/exec/context.hpp"

namespace zanur::host::context {
struct HostContext;
}

namespace zanur::host::session::active {

// The context of a session, or none when the host does not allow command execution.
std::unique_ptr<exec::ExecContext> setup_exec_context(const context::HostContext& host, exec::EventSender events);

// Posts the notice to the engine without waiting; dropped once the engine's channel is closed.
void forward_exec_notice(core::PeerRecordSender& engine, exec::ExecNotice notice);

}  // namespace zanur::host::session::active

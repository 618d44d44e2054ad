// What a session's file worker may use of the host's files: asked afresh, on the worker's own
// thread, before every request and on every re-check.
#pragma once

#include "host/files/worker.hpp"

namespace zanur::host::session::active {

struct ActiveSession;

// Nothing unless the session's permissions hold files; otherwise the host's file access, made
// read-only while another participant holds exclusive control.
files::PolicyQuery file_policy_query(const ActiveSession& s);

}  // namespace zanur::host::session::active

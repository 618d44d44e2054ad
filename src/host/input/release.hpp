// Releasing what injected input holds down, and the switch that suspends remote input while
// the local user has paused the session or taken control back.
#pragma once

#include "host/input/context.hpp"

namespace zanur::host::input {

// Every key and button held by injected input is released; the release counts as the host's
// own input (the last-injected instant is stamped), not the local user's.
void release_pressed(InputContext& context);

// Turning the switch on also releases what injected input holds down.
void set_suspended(InputContext& context, bool suspended);

}  // namespace zanur::host::input

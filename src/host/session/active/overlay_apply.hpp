// What a session shows and blocks on the host's own screen through the local overlay: the
// remote pointer, the strokes and the local input block, applied as the controller asks and
// undone when the session ends or loses control.
#pragma once

#include "host/session/active/active_state.hpp"
#include "vexo/messages/input.hpp"

namespace zanur::host::session::active {

// Hands a remote-pointer, drawing or block record that passed the session's gates to the
// local overlay, under the input lock. Pointer and drawing records are skipped while remote
// input is suspended; without a local overlay nothing happens.
void apply_overlay(ActiveSession& s, const vexo::messages::InputEvent& record);

// The end of the session: lifts the block it set, hides the pointer it showed and clears the
// strokes it drew, each only when needed. Also run when the session is destroyed, so a session
// that never reached its end step leaves neither a block nor strokes behind.
void restore_overlay(ActiveSession& s);

// Control moved to another participant: the block this session set is lifted.
void lift_local_block(ActiveSession& s);

}  // namespace zanur::host::session::active

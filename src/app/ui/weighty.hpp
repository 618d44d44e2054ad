// Which controls a stray press must never reach: those whose press lets a technician in, gives
// control, allows what a technician asks, turns a permission on, removes a technician or ends the
// session. One that came under a pointer resting still takes no press until the pointer has moved
// (kit/press_at_rest.hpp), however long it stands there; every other control takes presses a
// second after it came.
#pragma once

#include "app/ui/message.hpp"

namespace zanur::ui {

// Whether the control that sends `sends` is of that kind, known by its message alone.
bool weighty(const UiMessage& sends);

}  // namespace zanur::ui

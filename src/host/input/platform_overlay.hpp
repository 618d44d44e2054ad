// The host's LocalOverlay over the platform's input blocker and drawing overlay: keeps the
// drawing state (remote pointer and strokes) and hands each change to the overlay thread.
#pragma once

#include <memory>

#include "host/input/local_overlay.hpp"
#include "platform/input/blocker.hpp"
#include "platform/overlay/overlay.hpp"

namespace zanur::host::input {

// Records as this object reads them: a pointer of kind 0 is hidden, kind k > 0 shows the
// pointer on screen k - 1; a drawing's kind is its tool and its extra byte the screen index.
// None when the platform gives neither a blocker nor an overlay.
std::shared_ptr<LocalOverlay> make_platform_overlay(std::unique_ptr<zanur::input::InputBlocker> blocker,
                                          std::unique_ptr<overlay::OverlayHandle> overlay);

}  // namespace zanur::host::input

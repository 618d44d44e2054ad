// The user's confirmation of a restart after an installed update: the application object is
// dropped (which stops the backend) for one that does nothing, and the program entry restarts
// the program once the window has closed.
#pragma once

#include <memory>

#include "app/app.hpp"

namespace zanur::update_check {

// Replaces `app` by an inert driver and sets app::RESTART_AFTER_UPDATE.
void confirm_restart(std::unique_ptr<app::AppDriver>& app);

}  // namespace zanur::update_check

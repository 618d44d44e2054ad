// Small pieces the reducer's files share.
#pragma once

#include "app/ui/reducer.hpp"

namespace zanur::ui {

// Appends the effect that hands `command` to the application object.
void push_command(Effects& effects, app::AppCommand command);

}  // namespace zanur::ui

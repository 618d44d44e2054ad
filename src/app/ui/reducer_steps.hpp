// Small pieces the reducer's files share.
#pragma once

#include "app/ui/reducer.hpp"

namespace zanur::ui {

// Appends the effect that hands `command` to the application object.
void push_command(Effects& effects, app::AppCommand command);

// The self-update banner's messages (46 and 48 to 52), one step each.
void apply_update_message(UiState& state, msg::UpdateCheckFinished& message, Effects& effects);
void apply_update_message(UiState& state, msg::InstallUpdate& message, Effects& effects);
void apply_update_message(UiState& state, msg::DismissUpdate& message, Effects& effects);
void apply_update_message(UiState& state, msg::CancelUpdate& message, Effects& effects);
void apply_update_message(UiState& state, msg::UpdateProgress& message, Effects& effects);
void apply_update_message(UiState& state, msg::UpdateFinished& message, Effects& effects);

}  // namespace zanur::ui

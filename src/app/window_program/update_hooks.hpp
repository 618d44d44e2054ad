// The window's self-update hooks over the update module: the check, the discarding of a kept
// download and the installer, all against one update source.
#pragma once

#include <filesystem>
#include <optional>

#include "app/update_check/install.hpp"
#include "app/update_check/source.hpp"
#include "app/window_program/window_program.hpp"

namespace zanur::window_program {

UpdateHooks update_hooks(update_check::UpdateSource source, std::optional<std::filesystem::path> executable);

// The installer's messages as the window's: Installed is a plain success, NotWritable a success
// that the user finishes by hand from the download page, Failed carries its text.
ui::UiMessage window_message(const update_check::InstallMessage& message);

}  // namespace zanur::window_program

// Moves a file or folder to the desktop's trash (the freedesktop.org trash: the home trash
// under $XDG_DATA_HOME, or the trash at the top of the item's own file system). An item is
// only ever renamed into a trash on its own file system: when that cannot be done the call
// fails and the item stays where it was; nothing is ever deleted for good.
#pragma once

#include "common/result.hpp"

#include <optional>
#include <string>

namespace zanur::trash {

// Success, or the text of the failure (for the caller to report).
Result<bool, std::string> move_to_recycle_bin(const std::string& path);

// The user's home trash folder ($XDG_DATA_HOME/Trash), whether it exists or not; none when no
// data folder can be named.
std::optional<std::string> home_trash_folder();

}  // namespace zanur::trash

// A folder the service writes to or runs from: created, or checked and repaired, so that it is
// a real folder owned by the administrator with exactly the given mode and no access list.
// Folders, files and links planted in its place beforehand are removed without following any
// link inside them.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "service/failure.hpp"

namespace zanur::service {

// Everybody may read and enter the install folder; only the administrator may change it.
inline constexpr mode_t install_dir_mode = 0755;
// The data folder (the service log) is the administrator's alone.
inline constexpr mode_t data_dir_mode = 0700;

Outcome<> ensure_secure_dir(const std::filesystem::path& path, mode_t mode);

// Removes `name` inside the open folder `parent_fd`: a link or file is unlinked itself, a
// folder with everything in it, every step relative to an open descriptor and never through
// a link. The errno of the first failure.
int remove_tree_at(int parent_fd, const char* name);

}  // namespace zanur::service

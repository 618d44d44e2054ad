// The checks that keep every back-end operation on a path below its root and away from
// symbolic links, and the small conversions the back ends share.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/files/backend.hpp"

namespace zanur::host::files {

namespace fs = std::filesystem;

// An errno value as a file code: missing → NotFound, exists → AlreadyExists,
// permission → Denied, anything else → Io.
FileErrorCode io_code(int error_number);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_text(std::string_view bytes);

// The root joined with the segments. A segment that could climb out of the root or name
// another place ("", ".", "..", one with "/" or NUL) gives InvalidPath, whatever the caller
// checked before.
Result<fs::path, FileErrorCode> join_segments(const fs::path& root, Segments path);

// Walks the root joined with each longer prefix of the segments without following links:
// a link anywhere gives Denied; the first missing prefix ends the walk as accepted.
FileStatus check_no_links(const fs::path& root, Segments path);

// Denied unless the path, with every link resolved, is the root or below it.
FileStatus check_inside(const fs::path& root, const fs::path& path);

// The 1 to 31 valid segments of `path` below `root` (compared component by component), or
// none.
std::optional<std::vector<std::string>> relative_segments(const fs::path& root, const fs::path& path);

// Denied unless the file open as `fd` lies below the root: what was opened, whatever links
// were swapped into its path after the path checks. Accepted when the system cannot tell.
FileStatus check_open_inside(const fs::path& root, int fd);

// A listing line from a status read without following links.
FileEntry make_entry(std::string name, const struct ::stat& st);

// The user's home folder: USERPROFILE (HOME when that is unset or empty), when it is an
// absolute path of an existing folder.
std::optional<fs::path> home_dir();

// "/" and the segments joined with "/".
std::string protocol_path(const std::vector<std::string>& segments);

}  // namespace zanur::host::files

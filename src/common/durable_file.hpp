// File primitives for records that must survive a crash: whole-file replacement through a
// temporary file, fsync and rename, and folder creation restricted to the owner.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zanur::durable_file {

// The system's message for an errno value.
std::string error_text(int err);

// Creates `dir` and its missing parents with mode 0700 (folders that hold secrets).
Result<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// Writes `bytes` to `tmp` (created with mode 0600, never through a symbolic link), flushes
// it to disk and renames it over `target`, then flushes the folder so that the rename
// itself survives a power cut. On failure `tmp` is removed and `target` is untouched.
Result<void, std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                       std::string_view bytes);

// The same through a temporary of its own beside `target`, created exclusively under a name
// unique to this process and call, so that writers sharing a folder never write into or
// rename each other's temporary.
Result<void, std::string> replace_file_unique(const std::filesystem::path& target, std::string_view bytes);

// Writes all of `bytes` to `fd`, retrying interrupted writes; a write that makes no
// progress is an error.
Result<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace zanur::durable_file

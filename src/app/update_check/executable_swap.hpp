// The swap of the program's executable for a downloaded one, with the previous executable kept
// beside it as ".old": the swap itself, putting the previous one back when the new one cannot
// be started, and the removal of the leftovers at the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "common/result.hpp"

namespace zanur::update_check {

// The file operations of a swap, replaceable so tests can make any step fail.
struct FileOps {
    std::function<std::error_code(const std::filesystem::path&)> remove;  // "not found" is an error
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<bool(const std::filesystem::path&)> exists;
};

FileOps system_file_ops();

// The path with ".new" or ".old" appended to the whole name.
std::filesystem::path new_path(const std::filesystem::path& executable);
std::filesystem::path old_path(const std::filesystem::path& executable);

// Puts the ".new" file in the executable's place and keeps the executable as ".old"; on a
// failure the executable stays (or is put back) and ".new" is removed. The error is French.
Result<void, std::string> replace_executable(const std::filesystem::path& executable, const FileOps& ops);

// Puts ".old" back in the executable's place.
Result<void, std::string> restore_previous_executable(const std::filesystem::path& executable, const FileOps& ops);

// Removes ".new", then ".old", trying ".old" again after `pause` while it cannot be removed for
// any reason but its absence (the previous process may still hold it), 10 attempts in all.
void clean_update_leftovers(const std::filesystem::path& executable, const FileOps& ops,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(500));

}  // namespace zanur::update_check

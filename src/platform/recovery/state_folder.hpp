// Where the platform layer keeps the records of system changes it must undo after a crash:
// the folder "zanur_native" in the local application data ($XDG_DATA_HOME, else
// ~/.local/share), plus whole-file reads and writes for those records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zanur::recovery {

// The path of a state file, or nothing when neither XDG_DATA_HOME (absolute) nor HOME is set:
// then no state is kept at all. The folder itself is made only when a file is written.
std::optional<std::filesystem::path> state_file_path(std::string_view file_name);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// Creates the folder when missing and replaces the file's content in one step (a temporary
// file renamed over it, so a crash never leaves half a record). False on any failure.
bool write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Deletes the file; errors are ignored.
void remove_file(const std::filesystem::path& path);

}  // namespace zanur::recovery

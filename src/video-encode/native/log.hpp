// The native encoder component's own diagnostic lines: local time and process id, to standard
// error and to remote-host.log, each name's repeated code written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zanur::video_encode::native {

// printf-style; writes one line or nothing.
void native_log(const char* name, std::int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The folders the log may go to: the common one (used only when its "Zanur" folder exists),
// then the user's local data folder (its "Zanur/logs" folders are created).
struct LogFolders {
    std::optional<std::filesystem::path> common;
    std::optional<std::filesystem::path> local;
};
// /var/lib, and XDG_DATA_HOME (default ~/.local/share).
LogFolders log_folders_from_environment();

// Appends to the first usable log file of `folders`; false when none took the line.
bool append_file(const LogFolders& folders, const char* bytes, std::size_t length);

// Appends to `name` inside the folder `dir`, emptying the file first when it is above 2 MiB.
// The folder must be a real folder (not a link) owned by this user and writable by nobody
// else, and the file a regular file reached without following a link; false otherwise.
bool append_truncating(const std::filesystem::path& dir, const char* name, const char* bytes, std::size_t length);

// The variable's value when it has 1 to 259 characters, else empty.
std::string read_env(const char* name);

}  // namespace zanur::video_encode::native

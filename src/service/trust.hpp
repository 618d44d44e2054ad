// Whether a program and the folders above it are safe to run as the service: owned by the
// administrator and writable by nobody else. Paths are opened without following links and the
// decision is taken on what the open descriptor shows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/failure.hpp"
#include "service/file_handle.hpp"

namespace zanur::service {

// One named entry of a POSIX access list beside the mode bits.
struct AclEntry {
    enum class Kind : std::uint8_t { user, group, mask };
    Kind kind = Kind::user;
    std::uint32_t id = 0;
    std::uint16_t permissions = 0;  // r 4, w 2, x 1
};

struct FileSecurity {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::vector<AclEntry> acl;  // named users and groups, and the mask; empty without an access list
};

// What a check covers: the program and its parent may be written by nobody else; a folder
// higher up may let others create entries only when it keeps them from removing or renaming
// what they do not own (the sticky bit).
enum class RightsScope : std::uint8_t { file_or_parent, ancestor };

// Only the administrator account (and its group) is trusted.
bool is_trusted_owner(uid_t uid);
bool is_trusted_group(gid_t gid);

// The owner, mode and access list of an open descriptor.
Outcome<FileSecurity> read_security(int fd);

// None when nobody but a trusted principal may change the object; otherwise the reason.
std::optional<std::string> check_rights(const FileSecurity& security, RightsScope scope);

// The program at `path` and every folder above it.
Outcome<> verify_trusted_path(const std::filesystem::path& path);

// Opens a regular file with a single name for reading, never through a link.
Outcome<FileHandle> open_regular_file(const std::filesystem::path& path);

// Compares two files from their current positions; the read error's text on failure.
Outcome<bool> files_equal(int a, int b);

}  // namespace zanur::service

// A private folder under /tmp for one test, removed with everything in it at the end; and small
// helpers to make files with a given owner and mode.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "fixtures/temp_dir.hpp"

namespace zanur::svctest {

// Under /tmp itself, whatever TMPDIR says: a world-writable folder with the sticky bit, as the
// trust checks allow above a parent.
class Scratch : public ::zanur::test::TempDir {
public:
    Scratch() : TempDir("zanur-svc", "/tmp") {}
};

// Writes `contents` to `path` and gives it `mode` (0 keeps the default).
void write_file(const std::filesystem::path& path, const std::string& contents, mode_t mode = 0);
using ::zanur::test::read_file;
void make_dir(const std::filesystem::path& path, mode_t mode);
void set_owner(const std::filesystem::path& path, uid_t uid, gid_t gid);
mode_t mode_of(const std::filesystem::path& path);
uid_t owner_of(const std::filesystem::path& path);

// Only the administrator can give files to other users: tests of foreign owners need it.
bool running_as_administrator();

// A user id of no real account, for files "planted by a standard user".
inline constexpr uid_t standard_user = 4242;

}  // namespace zanur::svctest

#include "logic/durable_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zanur::durable_file {

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return err(error_text(ENOTDIR));
    }
    const auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        auto r = create_private_dirs(parent);
        if (!r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(error_text(errno));
    return {};
}

Result<void, std::string> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(error_text(errno));
        }
        if (n == 0) return err(error_text(EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

void sync_folder(const std::filesystem::path& file) {
    auto dir = file.parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Best effort: the file itself is already on disk; some file systems refuse this.
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

Result<void, std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                       std::string_view bytes) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return err(error_text(errno));
    auto fail = [&](int e) -> Result<void, std::string> {
        ::unlink(tmp.c_str());
        return err(error_text(e));
    };
    // A leftover temporary file keeps its old mode through O_TRUNC; the secret must not.
    if (::fchmod(fd, 0600) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (auto w = write_all(fd, bytes); !w) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return w;
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (::close(fd) != 0) return fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    sync_folder(target);
    return {};
}

}  // namespace zanur::durable_file

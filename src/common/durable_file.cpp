#include "common/durable_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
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

// Writes, syncs and renames an opened temporary file; on failure the temporary is removed.
Result<void, std::string> finish_replace(int fd, const std::filesystem::path& target, const std::filesystem::path& tmp,
                                         std::string_view bytes) {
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

}  // namespace

Result<void, std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                       std::string_view bytes) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return err(error_text(errno));
    return finish_replace(fd, target, tmp, bytes);
}

Result<void, std::string> replace_file_unique(const std::filesystem::path& target, std::string_view bytes) {
    const std::string base = target.string() + "." + std::to_string(::getpid()) + ".";
    // A name that exists already (another writer's, or one a dead writer left) is never reused.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint64_t tag = 0;
        if (::getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) return err(error_text(errno));
        const std::filesystem::path tmp = base + std::to_string(tag) + ".tmp";
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return finish_replace(fd, target, tmp, bytes);
        if (errno != EEXIST) return err(error_text(errno));
    }
    return err(error_text(EEXIST));
}

}  // namespace zanur::durable_file

#include "host/files/upload.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "common/text.hpp"
#include "host/files/path_checks.hpp"
#include "vexo/channel/crypto.hpp"

namespace zanur::host::files {

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_set<std::string> paths;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::string upload_temp_name(const std::filesystem::path& target) {
    const std::string text = to_text(target.native());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto digest = vexo::channel::sha256_parts({ByteView(bytes, text.size())});
    return std::string(upload_prefix) + text::hex_lower(std::span(digest).first(16));
}

bool try_register_upload(const std::string& temp_path) {
    auto& r = registry();
    std::lock_guard g(r.lock);
    return r.paths.insert(temp_path).second;
}

void unregister_upload(const std::string& temp_path) {
    auto& r = registry();
    std::lock_guard g(r.lock);
    r.paths.erase(temp_path);
}

bool upload_registered(const std::string& temp_path) {
    auto& r = registry();
    std::lock_guard g(r.lock);
    return r.paths.contains(temp_path);
}

FileUploadSink::FileUploadSink(int fd, std::filesystem::path temp_path, std::filesystem::path target_path,
                               bool overwrite)
    : fd_(fd), temp_path_(std::move(temp_path)), target_path_(std::move(target_path)), overwrite_(overwrite) {}

FileUploadSink::~FileUploadSink() { abort(); }

void FileUploadSink::discard() {
    finished_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_path_.c_str());
    unregister_upload(temp_path_.native());
}

FileStatus FileUploadSink::write(std::span<const std::uint8_t> bytes) {
    if (finished_ || fd_ < 0) return err(FileErrorCode::Io);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            discard();
            return err(FileErrorCode::Io);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

FileStatus FileUploadSink::commit() {
    if (fd_ < 0) return err(FileErrorCode::Io);
    finished_ = true;
    const bool flushed = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!flushed || !closed) {
        discard();
        return err(FileErrorCode::Io);
    }
    if (!overwrite_) {
        // Without overwriting, the rename itself refuses an existing target, so a file that
        // appears between a check and the rename is never replaced.
        if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target_path_.c_str(), RENAME_NOREPLACE) == 0) {
            unregister_upload(temp_path_.native());
            return {};
        }
        const int e = errno;
        if (e == EEXIST) {
            discard();
            return err(FileErrorCode::AlreadyExists);
        }
        if (e != EINVAL && e != ENOSYS) {
            discard();
            return err(FileErrorCode::Io);
        }
        // The file system cannot rename without replacing: check, then rename.
        struct ::stat st{};
        if (::lstat(target_path_.c_str(), &st) == 0) {
            discard();
            return err(FileErrorCode::AlreadyExists);
        }
    }
    if (::rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
        discard();
        return err(FileErrorCode::Io);
    }
    unregister_upload(temp_path_.native());
    return {};
}

void FileUploadSink::abort() {
    if (finished_) return;
    discard();
}

void FileUploadSink::release() {
    if (finished_) return;
    finished_ = true;
    if (fd_ >= 0) {
        ::fsync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    unregister_upload(temp_path_.native());
}

}  // namespace zanur::host::files

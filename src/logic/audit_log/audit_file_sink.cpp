#include "logic/audit_log/audit_file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "common/durable_file.hpp"

namespace zanur::audit_log {
namespace {

std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
    return r;
}

std::filesystem::path numbered(const std::filesystem::path& p, std::uint32_t k) {
    auto out = p;
    out += "." + std::to_string(k);
    return out;
}

}  // namespace

AuditFileSink::AuditFileSink(std::filesystem::path path, std::uint64_t max_bytes, std::uint32_t keep)
    : path_(std::move(path)), max_bytes_(max_bytes), keep_(keep) {}

AuditFileSink::~AuditFileSink() { close_file(); }

void AuditFileSink::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AuditFileSink::open_file() {
    const auto parent = path_.parent_path();
    if (!parent.empty() && !durable_file::create_private_dirs(parent)) return false;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size > 0) {
        // A crash or a failed write can leave a torn last line; end it so that the next entry
        // starts a line of its own instead of being glued to the fragment.
        char last = '\n';
        const int rd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (rd >= 0) {
            if (::pread(rd, &last, 1, st.st_size - 1) != 1) last = '\n';
            ::close(rd);
        }
        if (last != '\n') {
            if (!durable_file::write_all(fd, "\n")) {
                ::close(fd);
                return false;
            }
            size += 1;
        }
    }
    fd_ = fd;
    written_ = size;
    return true;
}

void AuditFileSink::rotate() {
    close_file();
    if (keep_ == 0) {
        ::unlink(path_.c_str());
        return;
    }
    for (std::uint32_t k = keep_; k >= 2; --k) ::rename(numbered(path_, k - 1).c_str(), numbered(path_, k).c_str());
    ::rename(path_.c_str(), numbered(path_, 1).c_str());
}

void AuditFileSink::write(const AuditEntry& entry) {
    std::string text = line(entry);
    text += '\n';
    if (fd_ < 0 && !open_file()) return;
    if (written_ > 0 && sat_add_u64(written_, text.size()) > max_bytes_) {
        rotate();
        if (!open_file()) return;
    }
    if (!durable_file::write_all(fd_, text) || ::fdatasync(fd_) != 0) {
        close_file();
        return;
    }
    written_ = sat_add_u64(written_, text.size());
}

}  // namespace zanur::audit_log

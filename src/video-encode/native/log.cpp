#include "video-encode/native/log.hpp"

#include "common/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace zanur::video_encode::native {

namespace {

constexpr off_t max_log_size = 2 * 1024 * 1024;

// Names with the last code logged under them, for the whole process.
struct Dedup {
    std::mutex lock;
    std::map<std::string, std::int32_t> last;
};

Dedup& dedup() {
    static Dedup table;
    return table;
}

// Opens `path` as a folder without following a link at its last component, and keeps it only
// when this user owns it and nobody else may write into it.
int open_owned_folder(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void write_all(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n <= 0) return;
        bytes += n;
        length -= std::size_t(n);
    }
}

}  // namespace

std::string read_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return {};
    const std::size_t n = std::strlen(value);
    return n >= 1 && n <= 259 ? std::string(value, n) : std::string();
}

LogFolders log_folders_from_environment() {
    LogFolders folders;
    folders.common = std::filesystem::path("/var/lib");
    if (std::string data = read_env("XDG_DATA_HOME"); !data.empty()) {
        folders.local = std::filesystem::path(data);
    } else if (std::string home = read_env("HOME"); !home.empty()) {
        folders.local = std::filesystem::path(home) / ".local" / "share";
    }
    return folders;
}

bool append_truncating(const std::filesystem::path& dir, const char* name, const char* bytes, std::size_t length) {
    const int dir_fd = open_owned_folder(dir);
    if (dir_fd < 0) return false;
    const int fd = ::openat(dir_fd, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close(dir_fd);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        ::close(fd);
        return false;
    }
    if (st.st_size > max_log_size && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    write_all(fd, bytes, length);
    ::close(fd);
    return true;
}

bool append_file(const LogFolders& folders, const char* bytes, std::size_t length) {
    if (folders.common && append_truncating(*folders.common / "Zanur", "remote-host.log", bytes, length)) return true;
    if (folders.local) {
        const auto zanur = *folders.local / "Zanur";
        const auto logs = zanur / "logs";
        ::mkdir(zanur.c_str(), 0700);
        ::mkdir(logs.c_str(), 0700);
        return append_truncating(logs, "remote-host.log", bytes, length);
    }
    return false;
}

void native_log(const char* name, std::int32_t code, const char* format, ...) {
    {
        Dedup& table = dedup();
        std::lock_guard guard(table.lock);
        auto [it, inserted] = table.last.try_emplace(name, code);
        if (!inserted) {
            if (it->second == code) return;
            it->second = code;
        }
    }
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char line[640];
    const int printed = std::snprintf(line, sizeof line, "[%02u:%02u:%02u pid %lu] %s%s%s\n",
                                      unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec),
                                      static_cast<unsigned long>(::getpid()),
                                      log::in_language("Capture native", "Native capture").data(),
                                      log::in_language(" : ", ": ").data(), message);
    if (printed < 1) return;
    const std::size_t length = printed >= int(sizeof line) ? sizeof line - 1 : std::size_t(printed);
    append_file(log_folders_from_environment(), line, length);
    write_all(STDERR_FILENO, line, length);
}

}  // namespace zanur::video_encode::native

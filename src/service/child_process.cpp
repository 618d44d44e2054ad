#include "service/child_process.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zanur::service {

Outcome<ChildProcess> ChildProcess::adopt(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        const int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail("pidfd_open : " + io_error_text(e));
    }
    return ChildProcess(pid, FileHandle(fd));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), code_(std::exchange(other.code_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) (void)exit_code();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        code_ = std::exchange(other.code_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    // A process that has ended is reaped here; one still running stays the caller's concern
    // (the supervisor always ends it first).
    if (pid_ > 0) (void)exit_code();
}

void ChildProcess::terminate() {
    if (pid_ <= 0 || code_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

std::optional<int> ChildProcess::exit_code() {
    if (code_ || pid_ <= 0) return code_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r != pid_) return std::nullopt;
    if (WIFEXITED(status)) code_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) code_ = 128 + WTERMSIG(status);
    else code_ = 1;
    return code_;
}

}  // namespace zanur::service

#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace zanur::platform::process {

namespace {

// Owns the attributes and file actions of one posix_spawn call.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Result<std::pair<UniqueFd, UniqueFd>, ProcessError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(ProcessError{errno});
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

int spawn_into(SpawnSetup& s, const SpawnRequest& request, int out_fd, int err_fd, pid_t& pid) {
    // Its own process group, default signal handling and an empty signal mask, whatever the
    // host has set for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&s.actions, err_fd, 2);
    // Nothing else of the host (sockets, other commands' pipes) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (request.working_directory)
        posix_spawn_file_actions_addchdir_np(&s.actions, request.working_directory->c_str());

    std::vector<std::string> owned;
    owned.reserve(request.arguments.size() + 1);
    owned.push_back(request.program.string());
    owned.insert(owned.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ::posix_spawn(&pid, owned.front().c_str(), &s.actions, &s.attr, argv.data(), environ);
}

ExitStatus status_of(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

}  // namespace

std::string ProcessError::text() const { return std::strerror(code); }

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err)
    : pid_(pid), pidfd_(std::move(pidfd)), out_(std::move(out)), err_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), pidfd_(std::move(o.pidfd_)), out_(std::move(o.out_)), err_(std::move(o.err_)) {
    o.reaped_ = true;
}

ChildProcess::~ChildProcess() {
    if (reaped_) return;
    // Abandoned while it may still run: end it. It is reaped when that is immediate; a child
    // the system has not finished killing stays a zombie rather than block this thread.
    (void)::kill(pid_, SIGKILL);
    int status = 0;
    (void)::waitpid(pid_, &status, WNOHANG);
}

Result<std::optional<ExitStatus>, ProcessError> ChildProcess::try_reap() {
    if (reaped_) return err(ProcessError{ECHILD});
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>{};
    reaped_ = true;
    if (r < 0) return err(ProcessError{errno});
    return std::optional<ExitStatus>{status_of(status)};
}

Result<ChildProcess, ProcessError> spawn(const SpawnRequest& request) {
    auto out = make_pipe();
    if (!out) return err(out.error());
    auto errp = make_pipe();
    if (!errp) return err(errp.error());
    pid_t pid = -1;
    int rc = 0;
    {
        SpawnSetup setup;
        rc = spawn_into(setup, request, out->second.get(), errp->second.get(), pid);
    }
    if (rc != 0) return err(ProcessError{rc});
    // Our ends of the pipes only: the child holds the writing ends now.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        const int e = errno;
        ChildProcess lost(pid, UniqueFd(), UniqueFd(), UniqueFd());  // killed and reaped when dropped
        return err(ProcessError{e});
    }
    return ChildProcess(pid, std::move(pidfd), std::move(out->first), std::move(errp->first));
}

}  // namespace zanur::platform::process

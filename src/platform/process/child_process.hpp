// A child process started with its standard output and error on pipes, in a process group of
// its own (so that everything it starts can be reached at once), with the null device as
// standard input and every other descriptor of the host closed. Dropping an unreaped child
// kills it and reaps it when it is already gone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace zanur::platform::process {

// A system error of the process layer, with the system's own text.
struct ProcessError {
    int code = 0;  // errno
    std::string text() const;
};

// An owned file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over; this object no longer closes it.
    int release();

private:
    int fd_ = -1;
};

struct SpawnRequest {
    std::filesystem::path program;          // absolute
    std::vector<std::string> arguments;     // after the program's own name
    std::optional<std::filesystem::path> working_directory;  // else the host's own
};

// How a reaped child ended.
struct ExitStatus {
    std::optional<int> code;    // exit code, when it exited
    std::optional<int> signal;  // the signal that ended it
};

class ChildProcess {
public:
    ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err);
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The process group, which is the child's own id.
    pid_t group() const { return pid_; }
    bool reaped() const { return reaped_; }
    // Readable once the child has ended (a pidfd).
    int exit_descriptor() const { return pidfd_.get(); }

    // The pipes of standard output and error; each can be taken once.
    UniqueFd take_output() { return std::move(out_); }
    UniqueFd take_error() { return std::move(err_); }

    // Reaps the child when it has ended: its status; none while it still runs; an error when
    // the wait itself failed (then the child counts as reaped).
    Result<std::optional<ExitStatus>, ProcessError> try_reap();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    UniqueFd pidfd_;
    UniqueFd out_;
    UniqueFd err_;
};

// Starts the program. The environment is the host's; signal dispositions and mask are reset.
Result<ChildProcess, ProcessError> spawn(const SpawnRequest& request);

}  // namespace zanur::platform::process

// A started child process: its id and a descriptor that becomes readable when it ends (a
// pidfd). Ending it kills its whole process group; the object reaps it once it has ended.
#pragma once

#include <sys/types.h>

#include <optional>

#include "service/failure.hpp"
#include "service/file_handle.hpp"

namespace zanur::service {

class ChildProcess {
public:
    // Takes a child of this process that leads its own process group.
    static Outcome<ChildProcess> adopt(pid_t pid);

    // The process moves with its handle: the one moved from neither reaps nor kills it.
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Readable once the process has ended.
    int wait_fd() const { return pidfd_.get(); }
    // Kills the process and everything it started; harmless once it has ended.
    void terminate();
    // The exit code once it has ended (128 + the signal for a process killed by one); none
    // while it still runs.
    std::optional<int> exit_code();

private:
    ChildProcess(pid_t pid, FileHandle pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    pid_t pid_ = -1;
    FileHandle pidfd_;
    std::optional<int> code_;
};

}  // namespace zanur::service

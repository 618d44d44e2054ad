// The supervision of one running command: its output pumps, the wait for the first of exit,
// time-out and cancel, the kill of the whole process tree, the bounded drain of the output and
// the final report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/select.hpp"
#include "host/exec/context.hpp"
#include "platform/process/child_process.hpp"

namespace zanur::host::exec {

// What one command's supervisor is given.
struct CommandRun {
    platform::process::ChildProcess child;
    std::uint32_t id = 0;
    std::chrono::milliseconds timeout{0};
    CancelReceiver cancel;
    EventSender events;
    NoticeCallback notice;
    std::shared_ptr<RunningCommands> running;
    std::shared_ptr<OutputPacer> pacer;
    ExecLimits limits;
};

// The three things a command's wait ends on, in branch order.
enum class WaitBranch : std::uint8_t { Exit = 0, Timer = 1, Cancel = 2 };

// The sources of a command's wait in branch order: the process's end (as `exited` reports it),
// the time-out at `deadline` and the cancel channel. A turn that finds one ready ends with its
// branch; a closed cancel channel takes one turn and is left out from then on.
Select<WaitBranch> command_wait(std::function<bool()> exited, std::chrono::steady_clock::time_point deadline,
                                CancelReceiver& cancel);

// The exit code reported for a reaped process: its own code, or 128 plus the signal that
// ended it (as shells report it).
std::optional<std::int32_t> exit_code_of(const platform::process::ExitStatus& status);

// Runs on a strand of its own until the command has been reported.
boost::asio::awaitable<void> wait_and_kill(CommandRun run);

}  // namespace zanur::host::exec

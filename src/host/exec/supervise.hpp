// The supervision of one running command: its output pumps, the wait for the first of exit,
// time-out and cancel, the kill of the whole process tree, the bounded drain of the output and
// the final report.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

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

// One poll of the wait: the first ready branch in the rotating order that begins at `start`
// (0, 1 or 2), or none when no branch is ready.
std::optional<WaitBranch> select_with_timeout(const std::array<bool, 3>& ready, std::uint32_t start);

// The exit code reported for a reaped process: its own code, or 128 plus the signal that
// ended it (as shells report it).
std::optional<std::int32_t> exit_code_of(const platform::process::ExitStatus& status);

// Runs on a strand of its own until the command has been reported.
boost::asio::awaitable<void> wait_and_kill(CommandRun run);

}  // namespace zanur::host::exec

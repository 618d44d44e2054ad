// A session's command-execution context: starts commands in the shell the controller chose,
// with their limits (four at a time, ids not reused while registered, a time-out, an output
// budget and pacing), cancels them, and reports every outcome as events on the session's
// channel and as start and finish notices for the audit log. Commands run as tasks of the
// runtime; the session owns the context, and dropping it cancels every command still running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "common/mpsc.hpp"
#include "host/exec/output_pacer.hpp"
#include "host/exec/running_commands.hpp"
#include "vexo/messages/exec.hpp"

namespace zanur::host::exec {

using ExecEvent = vexo::messages::exec::ExecEvent;
using RunRequest = vexo::messages::exec::request::Run;
using EventSender = mpsc<ExecEvent>::Sender;

// The command text kept in a start notice, in Unicode scalar values.
inline constexpr std::size_t notice_command_scalars = 2'000;

namespace notice {
struct Started {
    std::string command;   // cut to its first 2,000 characters
    std::string program;   // the shell's program name as looked up on PATH
    std::uint32_t id = 0;
};
struct Finished {
    std::optional<std::int32_t> code;
    std::chrono::nanoseconds elapsed{0};
    std::uint32_t id = 0;
    bool timed_out = false;
    bool canceled = false;
};
}  // namespace notice
using ExecNotice = std::variant<notice::Started, notice::Finished>;
// Posts the notice without waiting; called from the runtime's threads.
using NoticeCallback = std::function<void(ExecNotice)>;

// The limits of a command's run; tests shorten the durations.
struct ExecLimits {
    std::uint64_t output_budget = vexo::messages::exec::output_limit_bytes;
    std::size_t read_size = vexo::messages::exec::output_piece_bytes;
    std::chrono::milliseconds drain_window{500};
    // How long a killed process is waited for before it is left to the system.
    std::chrono::milliseconds kill_wait{5'000};
};

class ExecContext {
public:
    ExecContext(boost::asio::any_io_executor executor, EventSender events, NoticeCallback notice, ExecLimits limits);
    ~ExecContext();
    ExecContext(const ExecContext&) = delete;
    ExecContext& operator=(const ExecContext&) = delete;

    // Starts a command; every outcome arrives as events, the call does not wait.
    void start(const RunRequest& request);
    // Cancels one command; unknown ids and second cancels do nothing.
    void cancel(std::uint32_t id);
    // Cancels every running command (the session ends or loses the right to run them).
    void cancel_all();
    // Answers an information request on a task of its own.
    void info() const;

    const EventSender& events() const { return events_; }
    std::size_t registered() const { return running_->size(); }

private:
    boost::asio::any_io_executor executor_;
    EventSender events_;
    NoticeCallback notice_;
    ExecLimits limits_;
    std::shared_ptr<RunningCommands> running_;
    std::shared_ptr<OutputPacer> pacer_;
};

std::unique_ptr<ExecContext> new_context(boost::asio::any_io_executor executor, EventSender events,
                                         NoticeCallback notice, ExecLimits limits = {});

// Posts one event; discarded once the session's receiving side is gone.
void post_event(EventSender& events, ExecEvent event);

}  // namespace zanur::host::exec

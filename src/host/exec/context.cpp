#include "host/exec/context.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "common/text.hpp"
#include "host/exec/program_lookup.hpp"
#include "host/exec/shells.hpp"
#include "host/exec/supervise.hpp"

namespace zanur::host::exec {

namespace asio = boost::asio;
namespace ev = vexo::messages::exec::event;

namespace {

void post_error(EventSender& events, std::uint32_t id, std::string code, std::string detail) {
    post_event(events, ev::Error{id, std::move(code), std::move(detail)});
}

}  // namespace

void post_event(EventSender& events, ExecEvent event) { (void)events.try_send(std::move(event)); }

ExecContext::ExecContext(asio::any_io_executor executor, EventSender events, NoticeCallback notice, ExecLimits limits)
    : executor_(std::move(executor)),
      events_(std::move(events)),
      notice_(std::move(notice)),
      limits_(limits),
      running_(std::make_shared<RunningCommands>()),
      pacer_(std::make_shared<OutputPacer>(std::chrono::steady_clock::now())) {}

ExecContext::~ExecContext() { cancel_all(); }

std::unique_ptr<ExecContext> new_context(asio::any_io_executor executor, EventSender events, NoticeCallback notice,
                                         ExecLimits limits) {
    return std::make_unique<ExecContext>(std::move(executor), std::move(events), std::move(notice), limits);
}

void ExecContext::start(const RunRequest& request) {
    const Shell shell = resolved_shell(request.shell);
    const auto program_name = shell_program(shell).program;
    const auto program = find_program(program_name);
    if (!program) {
        const auto requested = vexo::messages::exec::shell_name(request.shell);
        return post_error(events_, request.id, "unsupported", "shell " + std::string(requested) + " absent");
    }
    if (request.cwd) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*request.cwd, ec))
            return post_error(events_, request.id, "invalid", "dossier de travail introuvable");
    }
    auto [cancel_sender, cancel_receiver] = oneshot<CancelSignal>::channel();
    switch (running_->admit(request.id, std::move(cancel_sender))) {
        case RunningCommands::Admission::Duplicate:
            return post_error(events_, request.id, "invalid", "id déjà en cours");
        case RunningCommands::Admission::Busy:
            return post_error(events_, request.id, "busy", "trop de commandes simultanées");
        case RunningCommands::Admission::Registered: break;
    }
    platform::process::SpawnRequest spawn{*program, shell_arguments(shell, request.cmd), std::nullopt};
    if (request.cwd) spawn.working_directory = *request.cwd;
    auto child = platform::process::spawn(spawn);
    if (!child) {
        running_->remove(request.id);
        return post_error(events_, request.id, "failed", child.error().text());
    }
    notice_(notice::Started{std::string(text::first_scalars(request.cmd, notice_command_scalars)),
                            std::string(program_name), request.id});
    post_event(events_, ev::Started{request.id});
    CommandRun run{std::move(child).value(),
                   request.id,
                   std::chrono::milliseconds(request.timeout_ms),
                   std::move(cancel_receiver),
                   events_,
                   notice_,
                   running_,
                   pacer_,
                   limits_};
    // The command's supervisor and its pumps share one strand.
    auto task = wait_and_kill(std::move(run));
    asio::co_spawn(asio::make_strand(executor_), std::move(task), asio::detached);
}

void ExecContext::cancel(std::uint32_t id) {
    auto sender = running_->take_cancel(id);
    if (sender) (void)sender->send(CancelSignal{});
}

void ExecContext::cancel_all() {
    for (auto& sender : running_->take_all_cancels()) (void)sender.send(CancelSignal{});
}

}  // namespace zanur::host::exec

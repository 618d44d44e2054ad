// The control dispatcher over systemd: reports the service's state on the manager's
// notification socket ($NOTIFY_SOCKET, a unit of Type=notify), turns SIGTERM into the stop
// control and a change of the console's active session (logind's seat0 file) into a
// session-change control, and runs the service thread until it ends.
#pragma once

#include <filesystem>
#include <string>

#include "service/control.hpp"
#include "service/failure.hpp"
#include "service/file_handle.hpp"

namespace zanur::service {

// Sends the state to the manager's socket (a path, or "@name" for the abstract namespace).
class NotifySocketStatus final : public StatusReporter {
public:
    explicit NotifySocketStatus(std::string socket_path) : socket_path_(std::move(socket_path)) {}
    void report(ServiceState state, std::uint32_t controls_accepted) override;

private:
    std::string socket_path_;
};

struct DispatcherSources {
    // Readable when the manager asks the service to stop; a signalfd for SIGTERM in the program.
    FileHandle stop_requests;
    bool stop_requests_are_signals = true;
    // logind's seats folder: a change of seat0's active session is a console change.
    std::filesystem::path seats_dir = "/run/systemd/seats";
};

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (before any other starts) and makes
// the signalfd that receives them.
Outcome<FileHandle> stop_signals();

// Runs `service_main` on a thread of its own and the control handler on this one until that
// thread ends.
Outcome<> run_dispatcher(ServiceContext& context, DispatcherSources sources);

}  // namespace zanur::service

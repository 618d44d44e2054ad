// The service's side of the service manager: its states, the control handler (stop, shutdown,
// interrogate, console session changes) and the service entry that runs the supervisor.
#pragma once

#include <cstdint>
#include <optional>

#include "service/child_program.hpp"
#include "service/service_events.hpp"
#include "service/supervisor.hpp"

namespace zanur::service {

enum class ServiceState : std::uint8_t { stopped = 1, start_pending = 2, stop_pending = 3, running = 4 };

// The controls the service accepts while running: stop, shutdown and session changes.
inline constexpr std::uint32_t accepts_stop = 0x1;
inline constexpr std::uint32_t accepts_shutdown = 0x4;
inline constexpr std::uint32_t accepts_session_change = 0x80;
inline constexpr std::uint32_t accepted_while_running = accepts_stop | accepts_shutdown | accepts_session_change;

// Control codes and session-change event types the handler knows.
inline constexpr std::uint32_t control_stop = 1;
inline constexpr std::uint32_t control_interrogate = 4;
inline constexpr std::uint32_t control_shutdown = 5;
inline constexpr std::uint32_t control_session_change = 14;
inline constexpr std::uint32_t console_connect = 1;
inline constexpr std::uint32_t console_disconnect = 2;
inline constexpr std::uint32_t session_logon = 5;
inline constexpr std::uint32_t session_logoff = 6;
inline constexpr std::uint32_t call_not_implemented = 120;

// Where the service's state goes (the manager's notification socket, or a test's record).
class StatusReporter {
public:
    virtual ~StatusReporter() = default;
    virtual void report(ServiceState state, std::uint32_t controls_accepted) = 0;
};

// What the service thread and the handler share; owned by the "run" command for the
// service's whole life.
struct ServiceContext {
    std::optional<ChildProgram> child;
    StatusReporter* status = nullptr;
    ServiceEvents events;
    SupervisorDeps supervisor;
};

// Runs on the dispatcher's thread and never blocks: 0, or 120 for a control it does not know.
std::uint32_t control_handler(ServiceContext& context, std::uint32_t control, std::uint32_t event_type);

// The service thread: start pending, running, the supervisor until the stop event, stopped.
void service_main(ServiceContext& context);

}  // namespace zanur::service

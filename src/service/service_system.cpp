#include "service/service_system.hpp"

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "service/dispatcher.hpp"
#include "service/systemd_manager.hpp"

namespace zanur::service {

namespace {

Outcome<> dispatch_under_systemd(ServiceContext& context) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (!socket || !*socket)
        return fail("sd_notify : NOTIFY_SOCKET absent (lancé hors du gestionnaire de services ?)");
    NotifySocketStatus status(socket);
    context.status = &status;
    auto signals = stop_signals();
    if (!signals) return fail(signals.error().text);
    DispatcherSources sources;
    sources.stop_requests = std::move(signals.value());
    return run_dispatcher(context, std::move(sources));
}

}  // namespace

Outcome<std::filesystem::path> own_executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(io_error_text(ec.value()));
    return p;
}

ServiceSystem system_service_system() {
    ServiceSystem s;
    s.manager = std::make_shared<SystemdManager>();
    s.sessions = std::make_shared<LogindSessions>();
    s.clock = std::make_shared<SystemWaitClock>();
    s.executable_path = own_executable_path;
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    s.dispatch = dispatch_under_systemd;
    return s;
}

}  // namespace zanur::service

#include "service/cli.hpp"

#include "service/command_line.hpp"
#include "service/install.hpp"
#include "service/launch.hpp"
#include "service/service_log.hpp"
#include "service/setup.hpp"

namespace zanur::service {

namespace {

Outcome<> run_command(std::span<const std::string> args, const ServiceSystem& system) {
    if (args.empty()) return fail(std::string(usage_text));
    const std::string& command = args.front();
    if (command == "setup") return run_setup(system);
    if (command == "uninstall") return uninstall(system);
    if (command == "run") {
        auto child = parse_run_args(args.subspan(1));
        if (!child) return fail(child.error().text);
        return run(*child, system);
    }
    return fail(std::string(usage_text));
}

}  // namespace

Outcome<> run(const ChildProgram& child, const ServiceSystem& system) {
    ServiceContext context;
    context.child = child;
    if (auto dir = data_dir(system.places); !dir) return fail(dir.error().text);
    const ServiceLog log{system.places};
    context.supervisor.clock = system.clock.get();
    context.supervisor.log = [log](std::string_view line) { log.log(line); };
    context.supervisor.launch = [sessions = system.sessions](const ChildProgram& host) {
        return launch_host_in_console_session(host, *sessions);
    };
    return system.dispatch(context);
}

int dispatch_cli(std::span<const std::string> args, const ServiceSystem& system) {
    auto result = run_command(args, system);
    if (result) return 0;
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) joined += ' ';
        joined += args[i];
    }
    append_log(system.places, "[setup] --service " + joined + " : " + result.error().text);
    return 1;
}

}  // namespace zanur::service

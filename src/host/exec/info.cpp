#include <boost/asio/post.hpp>

#include "host/exec/context.hpp"
#include "host/exec/program_lookup.hpp"
#include "host/exec/shells.hpp"
#include "host/facts/host_info.hpp"
#include "host/facts/os_kind.hpp"

namespace zanur::host::exec {

namespace {

vexo::messages::exec::event::Info describe_host() {
    vexo::messages::exec::event::Info info;
    for (const Shell s : listed_shells)
        if (find_program(shell_program(s).program)) info.shells.emplace_back(vexo::messages::exec::shell_name(s));
    info.os = facts::os_kind();
    info.arch = "x86_64";
    info.shell = vexo::messages::exec::shell_name(resolved_shell(Shell::Default));
    info.user = first_env_value({"USER", "USERNAME", "LOGNAME"});
    info.home = first_env_value({"HOME", "USERPROFILE"});
    info.hostname = facts::system_host_name();
    if (info.hostname.empty()) info.hostname = first_env_value({"COMPUTERNAME", "HOSTNAME"});
    for (const char* tool : {"winget", "choco", "scoop", "brew", "apt", "dnf", "pacman"})
        if (find_program(tool)) info.pkg.emplace_back(tool);
    return info;
}

}  // namespace

void ExecContext::info() const {
    boost::asio::post(executor_, [events = events_]() mutable { post_event(events, describe_host()); });
}

}  // namespace zanur::host::exec

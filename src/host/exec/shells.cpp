#include "host/exec/shells.hpp"

#include <cstdlib>

#include "host/exec/program_lookup.hpp"

namespace zanur::host::exec {

ShellProgram shell_program(Shell shell) {
    switch (shell) {
        case Shell::Powershell:
            return {"pwsh", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}};
        case Shell::Cmd: return {"cmd", {"/D", "/C"}};
        case Shell::Default:
        case Shell::Sh: return {"sh", {"-c"}};
        case Shell::Bash: return {"bash", {"-c"}};
        case Shell::Zsh: return {"zsh", {"-c"}};
    }
    return {"sh", {"-c"}};
}

Shell default_shell_for(std::string_view login_shell, std::string_view search_path) {
    const auto slash = login_shell.rfind('/');
    const auto name = slash == std::string_view::npos ? login_shell : login_shell.substr(slash + 1);
    for (const Shell s : listed_shells) {
        const auto program = shell_program(s).program;
        if (name == program && find_program_in(program, search_path)) return s;
    }
    return Shell::Sh;
}

Shell resolved_shell(Shell requested) {
    if (requested != Shell::Default) return requested;
    const char* path = std::getenv("PATH");
    return default_shell_for(login_shell(), path ? path : "");
}

std::vector<std::string> shell_arguments(Shell shell, std::string_view command) {
    std::vector<std::string> args;
    for (auto a : shell_program(shell).leading) args.emplace_back(a);
    args.emplace_back(command);
    return args;
}

}  // namespace zanur::host::exec

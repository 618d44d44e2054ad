#include "host/exec/shells.hpp"

namespace zanur::host::exec {

ShellProgram shell_program(Shell shell) {
    switch (shell) {
        case Shell::Default:
        case Shell::Powershell:
            return {"pwsh", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}};
        case Shell::Cmd: return {"cmd", {"/D", "/C"}};
        case Shell::Sh: return {"sh", {"-c"}};
        case Shell::Bash: return {"bash", {"-c"}};
        case Shell::Zsh: return {"zsh", {"-c"}};
    }
    return {"sh", {"-c"}};
}

std::vector<std::string> shell_arguments(Shell shell, std::string_view command) {
    std::vector<std::string> args;
    for (auto a : shell_program(shell).leading) args.emplace_back(a);
    args.emplace_back(command);
    return args;
}

}  // namespace zanur::host::exec

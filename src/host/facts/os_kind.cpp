#include "host/facts/os_kind.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/facts/installation_type.hpp"

extern char** environ;

namespace zanur::host::facts {

#if defined(_WIN32)

namespace {

// The registry query's output, or nothing when it could not run or did not end with 0.
std::optional<std::vector<std::uint8_t>> query_installation_type() {
    const char* root = std::getenv("SystemRoot");
    const std::filesystem::path program = std::filesystem::path(root ? root : "C:\\Windows") / "System32" / "reg.exe";
    std::vector<std::string> args = {program.string(), "query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                     "/v", "InstallationType"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::vector<std::uint8_t> output;
    if (spawned == 0) {
        std::uint8_t buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
            if (n < 0) break;
            output.insert(output.end(), buf, buf + n);
        }
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace

const std::string& os_kind() {
    static const std::string kind = [] {
        const auto output = query_installation_type();
        return std::string(output && parse_installation_type(*output) ? "windows-server" : "windows");
    }();
    return kind;
}

#else

// No installation-type query exists here: the host says what it runs on.
const std::string& os_kind() {
    static const std::string kind(build_platform);
    return kind;
}

#endif

}  // namespace zanur::host::facts

#include "service/probe.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "service/launch.hpp"
#include "service/service_log.hpp"
#include "service/trust.hpp"

extern char** environ;

namespace zanur::service {

namespace {

// pkexec's answers when the person dismissed the prompt or may not act as administrator.
constexpr int elevation_dismissed = 126;
constexpr int elevation_refused = 127;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b) {
    FileHandle fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    FileHandle fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa.valid() || !fb.valid()) return false;
    auto equal = files_equal(fa.get(), fb.get());
    return equal && *equal;
}

}  // namespace

bool is_local_system() {
    const char* mark = std::getenv(service_host_variable);
    return ::geteuid() == 0 && mark && std::strcmp(mark, "1") == 0;
}

ServiceProbe probe_installed_service(const ServiceSystem& system, bool local_system) {
    if (local_system) return ServiceProbe::undetermined;
    auto executable = system.executable_path();
    if (!executable) return ServiceProbe::undetermined;
    const auto installed = expected_install_path(system.places);
    auto service = system.manager->query();
    if (!service) return ServiceProbe::no_service_for_this_copy;
    const std::string command_line = lower(service->command_line);
    if (command_line.find(lower(installed_program_name)) == std::string::npos) return ServiceProbe::undetermined;
    if (command_line.find(lower(installed.string())) == std::string::npos) return ServiceProbe::no_service_for_this_copy;
    if (!same_contents(*executable, installed)) return ServiceProbe::no_service_for_this_copy;
    return service->running ? ServiceProbe::installed_running : ServiceProbe::installed_stopped;
}

bool run_elevated_setup(const ServiceSystem& system) {
    auto executable = system.executable_path();
    if (!executable) return false;
    std::vector<std::string> owned = {"pkexec", executable->string(), "--service", "setup"};
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    if (!WIFEXITED(status)) return false;
    const int code = WEXITSTATUS(status);
    if (code == 0) return true;
    if (code == elevation_dismissed || code == elevation_refused) return false;
    append_log(system.places, "[setup] installation du service : échec (code " + std::to_string(code) + ")");
    return false;
}

}  // namespace zanur::service

#include "service/systemd_manager.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "service/file_handle.hpp"

extern char** environ;

namespace zanur::service {

namespace {

std::string unit_file_name() { return std::string(service_name) + ".service"; }

Outcome<std::string> read_unit(const std::filesystem::path& path) {
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return fail(io_error_text(errno));
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(io_error_text(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > 65536) return fail("unité trop grande");
    }
    return text;
}

}  // namespace

std::string unit_file_text(const std::string& command_line) {
    std::string t;
    t += "# " + std::string(service_description) + "\n";
    t += "[Unit]\n";
    t += "Description=" + std::string(service_display_name) + "\n";
    t += "After=systemd-logind.service\n\n";
    t += "[Service]\n";
    t += "Type=notify\n";
    t += "NotifyAccess=main\n";
    t += "ExecStart=" + command_line + "\n";
    // The supervisor ends the host itself when asked to stop; systemd kills what remains after.
    t += "KillMode=mixed\n";
    t += "TimeoutStopSec=10\n\n";
    t += "[Install]\n";
    t += "WantedBy=multi-user.target\n";
    return t;
}

std::string exec_start_of(const std::string& unit_text) {
    std::size_t at = 0;
    while (at < unit_text.size()) {
        std::size_t end = unit_text.find('\n', at);
        if (end == std::string::npos) end = unit_text.size();
        const std::string_view line(unit_text.data() + at, end - at);
        if (line.rfind("ExecStart=", 0) == 0) return std::string(line.substr(10));
        at = end + 1;
    }
    return {};
}

std::filesystem::path SystemdManager::unit_path() const { return places_.unit_dir / unit_file_name(); }

Outcome<std::string> SystemdManager::systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> owned = {places_.systemctl.string()};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail("systemctl : " + io_error_text(errno));
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, owned.front().c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FileHandle reader(out[0]);
    if (rc != 0) return fail("systemctl : " + io_error_text(rc));
    std::string output;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(reader.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < 65536) output.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // is-active answers through its exit code as well as its output.
        if (!args.empty() && args.front() == "is-active") return output;
        return fail("systemctl " + args.front() + " : code de sortie " + std::to_string(code));
    }
    return output;
}

Outcome<> SystemdManager::connect() {
    if (::access(places_.unit_dir.c_str(), W_OK) != 0)
        return fail("gestionnaire de services : " + places_.unit_dir.string() + " : " + io_error_text(errno) +
                    " (droits administrateur requis)");
    return {};
}

Outcome<InstalledService> SystemdManager::query() {
    auto text = read_unit(unit_path());
    if (!text) return fail(unit_path().string() + " : " + text.error().text);
    InstalledService s;
    s.command_line = exec_start_of(*text);
    auto state = systemctl({"is-active", unit_file_name()});
    if (state) {
        const std::string& v = *state;
        s.running = v.rfind("active", 0) == 0 || v.rfind("activating", 0) == 0 || v.rfind("reloading", 0) == 0;
    }
    return s;
}

Outcome<Created> SystemdManager::create(const std::string& command_line) {
    const auto path = unit_path();
    const auto temporary = places_.unit_dir / ("." + unit_file_name() + ".new");
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return Created::already_exists;
    ::unlink(temporary.c_str());
    {
        FileHandle fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid()) return fail("création de l'unité : " + temporary.string() + " : " + io_error_text(errno));
        const std::string text = unit_file_text(command_line);
        if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd.get()) != 0)
            return fail("création de l'unité : " + temporary.string() + " : " + io_error_text(errno));
        ::fchmod(fd.get(), 0644);
    }
    // Never over a unit that appeared in the meantime.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        if (e == EEXIST) return Created::already_exists;
        return fail("création de l'unité : " + path.string() + " : " + io_error_text(e));
    }
    if (auto r = systemctl({"daemon-reload"}); !r) return fail(r.error().text);
    if (auto r = systemctl({"enable", unit_file_name()}); !r) return fail(r.error().text);
    return Created::created;
}

Outcome<> SystemdManager::start() {
    if (auto r = systemctl({"start", unit_file_name()}); !r) return fail(r.error().text);
    return {};
}

void SystemdManager::request_stop() { (void)systemctl({"stop", "--no-block", unit_file_name()}); }

Outcome<> SystemdManager::remove() {
    const auto path = unit_path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail("service introuvable : " + path.string() + " : " + io_error_text(errno));
    (void)systemctl({"disable", unit_file_name()});
    if (::unlink(path.c_str()) != 0) return fail("suppression de l'unité : " + path.string() + " : " + io_error_text(errno));
    (void)systemctl({"daemon-reload"});
    return {};
}

}  // namespace zanur::service

#include "service/launch.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.hpp"
#include "service/x_authority.hpp"

namespace zanur::service {

namespace {

constexpr const char* clean_path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

std::optional<Account> account_of(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return Account{pw.pw_name, pw.pw_uid, pw.pw_gid, pw.pw_dir ? pw.pw_dir : "/", pw.pw_shell ? pw.pw_shell : "/bin/sh"};
}

// Pointers into `owned`, ended by a null pointer.
std::vector<char*> pointers(std::vector<std::string>& owned) {
    std::vector<char*> out;
    for (auto& s : owned) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Never returns: after fork, only system calls until exec; the errno of a failure goes to `report`.
[[noreturn]] void become_and_exec(const Account& user, const std::vector<gid_t>& groups, const char* program,
                                  char* const* argv, char* const* envp, int report) {
    int e = 0;
    if (::setsid() < 0 || ::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0) {
        e = errno;
    } else {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (::chdir(user.home.c_str()) != 0) (void)::chdir("/");
        ::execve(program, argv, envp);
        e = errno;
    }
    (void)::write(report, &e, sizeof e);
    ::_exit(127);
}

}  // namespace

Outcome<ChildProcess> launch_host_in_console_session(const ChildProgram& host, SessionSource& sessions) {
    const auto session = sessions.console_session();
    if (!session) return fail("aucune session console active");
    const auto me = account_of(::geteuid());
    std::vector<std::string> env = {clean_path, std::string(service_host_variable) + "=1"};
    if (me) {
        env.push_back("HOME=" + me->home);
        env.push_back("USER=" + me->name);
        env.push_back("LOGNAME=" + me->name);
    }
    if (!session->display.empty()) env.push_back("DISPLAY=" + session->display);
    // Without the session's cookie a display server that checks authority turns the host away.
    if (const auto authority = session_x_authority(*session)) env.push_back("XAUTHORITY=" + authority->string());
    env.push_back("XDG_SESSION_ID=" + session->id);
    std::vector<std::string> args = {host.program.string()};
    args.insert(args.end(), host.args.begin(), host.args.end());
    auto argv = pointers(args);
    auto envp = pointers(env);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto folder = host.program.parent_path();
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args.front().c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail("posix_spawn : " + io_error_text(rc));
    return ChildProcess::adopt(pid);
}

Outcome<> run_as_console_user(const std::filesystem::path& program, const std::vector<std::string>& args,
                              SessionSource& sessions) {
    const auto session = sessions.console_session();
    if (!session) return fail("aucune session console active");
    if (!session->user_class) return fail("utilisateur de la console : aucun utilisateur connecté");
    const auto user = account_of(session->uid);
    if (!user) return fail("utilisateur de la console : compte " + std::to_string(session->uid) + " introuvable");
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user->name.c_str(), user->gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        ::getgrouplist(user->name.c_str(), user->gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(count));

    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + user->home, "USER=" + user->name,
                                    "LOGNAME=" + user->name, "SHELL=" + user->shell};
    if (!session->display.empty()) env.push_back("DISPLAY=" + session->display);
    const std::string runtime = "/run/user/" + std::to_string(user->uid);
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && st.st_uid == user->uid) {
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
    }
    std::vector<std::string> argv_owned = {program.string()};
    argv_owned.insert(argv_owned.end(), args.begin(), args.end());
    auto argv = pointers(argv_owned);
    auto envp = pointers(env);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail("pipe : " + io_error_text(errno));
    // Two forks: the program is not our child, so nobody has to wait for it.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail("fork : " + io_error_text(e));
    }
    if (middle == 0) {
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) become_and_exec(*user, groups, argv_owned.front().c_str(), argv.data(), envp.data(), report[1]);
        if (grandchild < 0) {
            const int e = errno;
            (void)::write(report[1], &e, sizeof e);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &e, sizeof e);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof e)) return fail("execve : " + io_error_text(e));
    return {};
}

std::optional<std::string> url_handler_args(std::string_view url) {
    auto starts_with = [&](std::string_view scheme) {
        if (url.size() <= scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    if (!starts_with("https://") && !starts_with("http://")) return std::nullopt;
    for (std::size_t i = 0; i < url.size();) {
        char32_t c = 0;
        const std::size_t n = text::decode_utf8_at(url, i, c);
        if (n == 0) return std::nullopt;
        if (c == '"' || text::is_white_space(c) || c < 0x20 || (c >= 0x7f && c <= 0x9f)) return std::nullopt;
        i += n;
    }
    return std::string(url);
}

Outcome<> open_url_as_user(std::string_view url, SessionSource& sessions) {
    auto address = url_handler_args(url);
    if (!address) return fail("adresse refusée");
    return run_as_console_user(url_handler_program, {*address}, sessions);
}

}  // namespace zanur::service

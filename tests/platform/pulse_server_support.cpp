#include <gtest/gtest.h>

#include "pulse_server_support.hpp"
#include "fixtures/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace zanur::ptest {

namespace {

pid_t spawn(std::vector<std::string> args, const char* out_path) {
    auto argv = xtest::argv_of(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a process that need not be our child to end, at most `ms`.
bool await_exit(int pid, int ms) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;  // already gone
    pollfd p{fd, POLLIN, 0};
    const bool ended = poll(&p, 1, ms) > 0;
    close(fd);
    return ended;
}

}  // namespace

int run_to_end(std::vector<std::string> argv, int limit_s) {
    argv.insert(argv.begin(), {"timeout", "-s", "KILL", std::to_string(limit_s)});
    const pid_t pid = spawn(std::move(argv), "/dev/null");
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PulseServer::PulseServer() {
    const std::string runtime = dir_.path().string();
    ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (runtime + "/state").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + runtime + "/native").c_str(), 1);
    // The daemonising parent exits once the server accepts clients; the pid file names the server.
    const int status = run_to_end({"pulseaudio", "--daemonize=yes", "--use-pid-file=yes", "-n", "--exit-idle-time=-1",
                                   "--disallow-exit", "--disable-shm=yes", "--log-target=file:" + runtime + "/log",
                                   "-L", std::string("module-null-sink sink_name=") + SINK + " rate=48000 channels=2",
                                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + runtime + "/native"},
                                  15);
    std::ifstream pid_file(dir_ / "pid");
    int pid = -1;
    if (status != 0 || !(pid_file >> pid) || pid <= 0) {
        ADD_FAILURE() << "PulseAudio did not start (status " << status << ", log " << (dir_ / "log") << ")";
        return;
    }
    pid_ = pid;
}

void PulseServer::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    await_exit(pid_, 5000);
    pid_ = -1;
}

PulseServer::~PulseServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!await_exit(pid_, 5000)) kill_now();
}

Background::Background(std::vector<std::string> argv, const std::string& stdout_path)
    : pid_(spawn(std::move(argv), stdout_path.c_str())) {
    if (pid_ < 0) ADD_FAILURE() << "cannot start a background tool";
}

Background::~Background() { stop(); }

void Background::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace zanur::ptest

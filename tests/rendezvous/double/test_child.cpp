#include "rendezvous/double/test_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace zanur::rendezvous::test {

TestChild::TestChild(const std::vector<std::string>& argv, std::chrono::seconds first_line_limit) {
    if (argv.empty()) return;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    if (pid_ < 0) {
        close(out[0]);
        return;
    }
    pollfd p{out[0], POLLIN, 0};
    const auto give_up = std::chrono::steady_clock::now() + first_line_limit;
    while (first_line_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        first_line_.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (const auto end = first_line_.find('\n'); end != std::string::npos) first_line_.resize(end);
}

TestChild::~TestChild() { stop(); }

void TestChild::stop() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

}  // namespace zanur::rendezvous::test

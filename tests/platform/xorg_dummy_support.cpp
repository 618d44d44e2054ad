#include <gtest/gtest.h>

#include "xorg_dummy_support.hpp"
#include "xvfb_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace zanur::ptest {

namespace {

constexpr const char* CONFIG = R"(Section "Device"
  Identifier "d0"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "m0"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080_60" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1920x1080_50" 148.50 1920 2448 2492 2640 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x720_60" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
  Modeline "1024x768_60" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
EndSection
Section "Screen"
  Identifier "s0"
  Device "d0"
  Monitor "m0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080_60" "1920x1080_50" "1280x720_60" "1024x768_60"
    Virtual 1920 1080
  EndSubSection
EndSection
)";

}  // namespace

XorgDummy::XorgDummy() {
    std::ofstream(dir_ / "xorg.conf") << CONFIG;
    std::filesystem::create_directories(dir_ / "conf.d");
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args = {"Xorg", "-displayfd", std::to_string(fds[1]),
                                     "-config", (dir_ / "xorg.conf").string(),
                                     "-configdir", (dir_ / "conf.d").string(),
                                     "-logfile", (dir_ / "xorg.log").string(),
                                     "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xorg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "cannot start Xorg: " << std::strerror(rc);
        return;
    }
    pid_ = pid;
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        ADD_FAILURE() << "Xorg did not report a display within 15 s (log: " << (dir_ / "xorg.log") << ")";
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

XorgDummy::~XorgDummy() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

XrandrCurrent xrandr_current(const std::string& display) {
    std::istringstream lines(xtest::run_tool(display, {"xrandr", "--query"}));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != ' ' || line.find('*') == std::string::npos) continue;
        std::istringstream words(line);
        XrandrCurrent c;
        words >> c.size;
        c.size = c.size.substr(0, c.size.find('_'));
        std::string w;
        while (words >> w)
            if (w.find('*') != std::string::npos) {
                c.rate = w.substr(0, w.find('*'));
                return c;
            }
    }
    return {};
}

}  // namespace zanur::ptest

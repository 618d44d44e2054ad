// The host that the service starts in the console session opens the session's display when
// the display server checks authority: an Xvfb started with "-auth", as a display manager
// starts the console's X server.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/child_process.hpp"
#include "scratch_support.hpp"
#include "service/launch.hpp"
#include "service/x_authority.hpp"

namespace zanur::service {
namespace {

using namespace std::chrono_literals;
using svctest::Scratch;

constexpr const char* cookie = "0123456789abcdef0123456789abcdef";

class FixedConsole final : public SessionSource {
public:
    std::optional<ConsoleSession> session;
    std::optional<ConsoleSession> console_session() override { return session; }
};

bool add_cookie(const std::filesystem::path& file, const std::string& display) {
    int status = -1;
    xtest::run_tool("", {"/usr/bin/xauth", "-q", "-f", file.string(), "add", display, ".", cookie}, &status);
    return status == 0;
}

TEST(XAuthority, TheSupervisedHostOpensADisplayThatChecksAuthority) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xauth", "/usr/bin/xdpyinfo"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    Scratch scratch;
    const auto auth = scratch / "display-manager-auth";
    ASSERT_TRUE(add_cookie(auth, ":0"));  // the server takes every cookie of its file
    auto server = xtest::start_display_server(
        {"Xvfb", "-screen", "0", "320x240x24", "-nolisten", "tcp", "-noreset", "-auth", auth.string()}, 10s);
    ASSERT_TRUE(server.error.empty()) << server.error;
    struct Stop {
        int pid;
        ~Stop() { xtest::stop_child(pid); }
    } stop{server.pid};
    ASSERT_TRUE(add_cookie(auth, server.display));  // what its clients look up

    FixedConsole console;
    console.session = ConsoleSession{"3", ::getuid(), "root", server.display, true};
    EXPECT_EQ(session_x_authority(*console.session), auth);

    // The "host": opens the display with what the service gave it, and says how that went.
    const auto program = scratch / "host.sh";
    svctest::write_file(program,
                        "#!/bin/sh\necho \"$XAUTHORITY\" > authority\n"
                        "/usr/bin/xdpyinfo > /dev/null 2>&1; echo $? > opened\n"
                        "XAUTHORITY=/nonexistent /usr/bin/xdpyinfo > /dev/null 2>&1; echo $? > without\n",
                        0755);
    auto child = launch_host_in_console_session(ChildProgram{program, {}}, console);
    ASSERT_TRUE(child.ok()) << error_text(child);
    pollfd p{child->wait_fd(), POLLIN, 0};
    ::poll(&p, 1, 20'000);
    EXPECT_EQ(child->exit_code(), 0);
    EXPECT_EQ(svctest::read_file(scratch / "authority"), auth.string() + "\n");
    EXPECT_EQ(svctest::read_file(scratch / "opened"), "0\n");
    EXPECT_NE(svctest::read_file(scratch / "without"), "0\n");  // the server does check
}

}  // namespace
}  // namespace zanur::service

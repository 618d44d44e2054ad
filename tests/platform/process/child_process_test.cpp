#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "fixtures/live_processes.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/tree_kill.hpp"

namespace zanur::platform::process {
namespace {

using namespace std::chrono_literals;

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

ExitStatus wait_reaped(ChildProcess& child, std::chrono::milliseconds limit = 10s) {
    pollfd p{child.exit_descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, static_cast<int>(limit.count())), 1);
    auto r = child.try_reap();
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : ExitStatus{};
}

ChildProcess spawn_sh(const std::string& script, std::optional<std::filesystem::path> cwd = std::nullopt) {
    auto child = spawn(SpawnRequest{"/bin/sh", {"-c", script}, std::move(cwd)});
    EXPECT_TRUE(child) << (child ? "" : child.error().text());
    return std::move(child).value();
}

// Live "sleep" processes whose command line holds `marker`.
int count_with_marker(const std::string& marker) {
    return static_cast<int>(xtest::live_processes_with(marker, "sleep").size());
}

bool gone_within(const std::string& marker, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (count_with_marker(marker) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(ChildProcess, OutputErrorAndExitCodeArriveSeparately) {
    auto child = spawn_sh("echo out; echo err >&2; exit 3");
    const auto out = child.take_output();
    const auto errfd = child.take_error();
    EXPECT_EQ(read_all(out.get()), "out\n");
    EXPECT_EQ(read_all(errfd.get()), "err\n");
    const auto status = wait_reaped(child);
    EXPECT_EQ(status.code, 3);
    EXPECT_FALSE(status.signal);
}

TEST(ChildProcess, RunsInItsOwnGroupWithNullInputAndTheGivenFolder) {
    const int stray = ::dup(1);  // not close-on-exec: must still not reach the child
    auto child = spawn_sh("pwd; read x || echo eof; ls /proc/self/fd | wc -l", std::filesystem::path("/tmp"));
    const auto out = child.take_output();
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    EXPECT_EQ(read_all(out.get()), "/tmp\neof\n4\n");  // 0, 1, 2 and the listing's own
    EXPECT_EQ(wait_reaped(child).code, 0);
    ::close(stray);
}

TEST(ChildProcess, ASignalDeathIsReportedAsSuch) {
    auto child = spawn_sh("kill -9 $$");
    const auto status = wait_reaped(child);
    EXPECT_FALSE(status.code);
    EXPECT_EQ(status.signal, SIGKILL);
}

TEST(ChildProcess, FailuresToStartCarryTheSystemText) {
    auto missing = spawn(SpawnRequest{"/nonexistent/program", {}, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().text().empty());
    auto bad_cwd = spawn(SpawnRequest{"/bin/sh", {"-c", "true"}, std::filesystem::path("/nonexistent/folder")});
    EXPECT_FALSE(bad_cwd);
}

TEST(ChildProcess, DroppingARunningChildKillsIt) {
    {
        auto child = spawn_sh("exec sleep 100.3141");
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (count_with_marker("100.3141") == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(count_with_marker("100.3141"), 1);
    }
    EXPECT_TRUE(gone_within("100.3141", 20s));
}

TEST(TreeMembers, TakesTheGroupTheRootAndEveryDescendant) {
    // 10 root (group 10) -> 11 (group 10) -> 12 (own group 12) -> 13 (group 12);
    // 20 in group 10 reparented to 1 -> 21; 30 unrelated.
    const std::vector<ProcessRow> table{{1, 0, 1},    {10, 5, 10},  {11, 10, 10}, {12, 11, 12},
                                        {13, 12, 12}, {20, 1, 10},  {21, 20, 21}, {30, 1, 30}};
    EXPECT_EQ(tree_members(table, 10, 10), (std::vector<pid_t>{10, 11, 12, 13, 20, 21}));
    EXPECT_EQ(tree_members(table, 12, 12), (std::vector<pid_t>{12, 13}));
}

TEST(KillTree, EndsBackgroundJobsNewSessionsAndTermIgnorers) {
    // A shell with background jobs in its group, one that left for a session of its own, and
    // one that ignores SIGTERM.
    auto child = spawn_sh(
        "sleep 100.2718 & setsid -w sleep 100.2718 & (trap '' TERM; sleep 100.2718) & sleep 100.2718");
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (count_with_marker("100.2718") < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count_with_marker("100.2718"), 4);
    EXPECT_GE(kill_tree(child.pid(), child.group()), 4u);
    EXPECT_EQ(wait_reaped(child).signal, SIGKILL);
    EXPECT_TRUE(gone_within("100.2718", 20s));
}

}  // namespace
}  // namespace zanur::platform::process

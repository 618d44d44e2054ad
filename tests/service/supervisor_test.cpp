#include "service/supervisor.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "scratch_support.hpp"
#include "service/launch.hpp"

namespace zanur::service {
namespace {

using namespace std::chrono_literals;
using svctest::Scratch;

// A console session with no display: the host children here are small shell scripts.
class OneConsole final : public SessionSource {
public:
    std::optional<ConsoleSession> console_session() override { return ConsoleSession{"2", 1000, "alice", ":5", true}; }
};

// Runs the supervisor on a manual clock over real children started by the real launcher; the
// test decides at each start how long the run "lasts" on that clock and when the service stops.
class SupervisorRun : public ::testing::Test {
protected:
    // A host program that exits with `code` (after `seconds_alive` real seconds).
    ChildProgram host_exiting_with(int code, const std::string& seconds_alive = "0") {
        const auto program = scratch / "host.sh";
        svctest::write_file(program,
                            "#!/bin/sh\necho started >> \"" + (scratch / "starts").string() + "\"\nsleep " + seconds_alive +
                                "\nexit " + std::to_string(code) + "\n",
                            0755);
        return ChildProgram{program, {}};
    }

    SupervisorDeps deps(std::function<void(int start)> on_start) {
        SupervisorDeps d;
        d.clock = &clock;
        d.log = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        d.launch = [this, on_start](const ChildProgram& host) {
            auto child = launch_host_in_console_session(host, sessions);
            on_start(++starts);
            return child;
        };
        return d;
    }

    std::vector<std::string> delays_announced() {
        std::vector<std::string> out;
        const std::regex announced("^hôte terminé après .* ; relance dans (.*)$");
        std::lock_guard lock(mutex);
        for (const auto& l : lines) {
            std::smatch m;
            if (std::regex_match(l, m, announced)) out.push_back(m[1]);
        }
        return out;
    }

    Scratch scratch;
    OneConsole sessions;
    ManualWaitClock clock;
    ServiceEvents events;
    std::mutex mutex;
    std::vector<std::string> lines;
    int starts = 0;
};

TEST_F(SupervisorRun, FailingHostIsRestartedWithTheBackOff) {
    const auto host = host_exiting_with(75);
    supervise(host, events, deps([this](int start) {
                  if (start == 8) events.stop.set();
              }));
    EXPECT_EQ(delays_announced(), (std::vector<std::string>{"1s", "2s", "4s", "8s", "16s", "30s", "30s"}));
    EXPECT_EQ(starts, 8);
}

TEST_F(SupervisorRun, LongRunBeforeAFailureRestartsAfterOneSecond) {
    const auto host = host_exiting_with(75);
    supervise(host, events, deps([this](int start) {
                  if (start == 3) clock.advance(75s);  // the third run lasts 75 s
                  if (start == 5) events.stop.set();
              }));
    const auto delays = delays_announced();
    ASSERT_EQ(delays.size(), 4u);
    EXPECT_EQ(delays[2], "1s");
    EXPECT_EQ(delays[3], "2s");
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "hôte terminé après 75s ; relance dans 1s"), lines.end());
}

TEST_F(SupervisorRun, CrashIsAFailureLikeAnyOtherCode) {
    const auto program = scratch / "crash.sh";
    svctest::write_file(program, "#!/bin/sh\nkill -SEGV $$\n", 0755);
    supervise(ChildProgram{program, {}}, events, deps([this](int start) {
                  if (start == 3) events.stop.set();
              }));
    EXPECT_EQ(delays_announced(), (std::vector<std::string>{"1s", "2s"}));
}

TEST_F(SupervisorRun, NormalExitWaitsForTheNextConsoleChange) {
    const auto host = host_exiting_with(0);
    std::thread stopper;
    supervise(host, events, deps([this, &stopper](int start) {
                  if (start == 1) {
                      // Once the host has ended, the supervisor waits for a console change.
                      stopper = std::thread([this] {
                          while (svctest::read_file(scratch / "starts").empty()) std::this_thread::sleep_for(10ms);
                          std::this_thread::sleep_for(300ms);
                          events.session.set();
                      });
                  }
                  if (start == 2) events.stop.set();
              }));
    stopper.join();
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(delays_announced().empty());
}

TEST_F(SupervisorRun, SessionChangeReplacesARunningHostKeepingTheDelay) {
    const auto host = host_exiting_with(75, "30");
    std::vector<pid_t> pids;
    SupervisorDeps d = deps([](int) {});
    auto launch = d.launch;
    d.launch = [&, launch](const ChildProgram& s) {
        auto child = launch(s);
        if (child) pids.push_back(child->pid());
        if (starts == 1) events.session.set();  // the console changes while the first host runs
        if (starts == 2) events.stop.set();     // and the service stops while the second runs
        return child;
    };
    const auto before = std::chrono::steady_clock::now();
    supervise(host, events, d);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);  // neither sleep of 30 s was waited out
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << "host " << pid << " still runs";
    EXPECT_TRUE(delays_announced().empty());
}

TEST_F(SupervisorRun, FailedStartIsRetriedWithTheBackOff) {
    supervise(ChildProgram{scratch / "absent", {}}, events, deps([this](int start) {
                  if (start == 4) events.stop.set();
              }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("lancement impossible : posix_spawn : ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" ; nouvel essai dans 1s"), std::string::npos);
    EXPECT_NE(lines[2].find(" ; nouvel essai dans 4s"), std::string::npos);
}

TEST(RestartDelay, DoublesUpToThirty) {
    std::vector<long> seen;
    std::chrono::seconds d{1};
    for (int i = 0; i < 8; ++i, d = next_restart_delay(d)) seen.push_back(d.count());
    EXPECT_EQ(seen, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
}

}  // namespace
}  // namespace zanur::service

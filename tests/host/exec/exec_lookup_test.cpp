#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "host/exec/output_pacer.hpp"
#include "host/exec/program_lookup.hpp"
#include "host/exec/running_commands.hpp"
#include "host/exec/shells.hpp"
#include "host/exec/supervise.hpp"

namespace zanur::host::exec {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct LookupDir {
    ::zanur::test::TempDir scratch{"zanur-exec-lookup"};
    fs::path root = scratch.path();
    fs::path file(const std::string& rel, bool executable) {
        const auto p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), executable ? 0755 : 0644);
        return p;
    }
};

TEST(FindProgram, SearchesAbsoluteEntriesInOrderAndSkipsWhatCannotRun) {
    LookupDir d;
    d.file("a/tool", false);                  // not executable
    fs::create_directories(d.root / "b/tool");  // a folder
    const auto c = d.file("c/tool", true);
    const auto e = d.file("e/tool", true);
    const std::string abs = d.root.string();
    struct Case {
        std::string path;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {abs + "/a:" + abs + "/b:" + abs + "/c:" + abs + "/e", c},
        {abs + "/e:" + abs + "/c", e},
        {"", std::nullopt},
        {abs + "/a", std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(find_program_in("tool", k.path), k.expected) << k.path;
}

TEST(FindProgram, EmptyAndRelativeEntriesNeverFindTheWorkingFolder) {
    LookupDir d;
    d.file("here/tool", true);
    const auto old = fs::current_path();
    fs::current_path(d.root / "here");
    EXPECT_FALSE(find_program_in("tool", ""));
    EXPECT_FALSE(find_program_in("tool", ":"));
    EXPECT_FALSE(find_program_in("tool", "/nonexistent::."));
    EXPECT_FALSE(find_program_in("./tool", "/usr/bin"));
    fs::current_path(old);
}

TEST(FindProgram, ReadsPathAndFindsTheSystemShell) {
    EXPECT_TRUE(find_program("sh"));
    const std::string saved = std::getenv("PATH");
    ::unsetenv("PATH");
    EXPECT_FALSE(find_program("sh"));
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(DefaultShell, TheLoginShellWhenListedAndRunnableElseSh) {
    using vexo::messages::exec::Shell;
    LookupDir d;
    d.file("bin/bash", true);
    d.file("bin/zsh", false);
    d.file("bin/fish", true);
    const std::string path = (d.root / "bin").string();
    const std::pair<const char*, Shell> cases[] = {
        {"/bin/bash", Shell::Bash}, {"bash", Shell::Bash},
        {"/usr/bin/zsh", Shell::Sh},   // present but not runnable
        {"/usr/bin/fish", Shell::Sh},  // runnable but not a shell a controller can name
        {"/bin/sh", Shell::Sh},        // sh itself, not on this path: still the fallback
        {"", Shell::Sh}, {"/bin/", Shell::Sh},
    };
    for (const auto& [login, shell] : cases) EXPECT_EQ(default_shell_for(login, path), shell) << login;
}

TEST(FirstEnvValue, TakesTheFirstSetValidNonEmptyVariable) {
    ::setenv("ZANUR_T_EMPTY", "", 1);
    ::setenv("ZANUR_T_BAD", "\xff\xfe", 1);
    ::setenv("ZANUR_T_GOOD", "val", 1);
    ::unsetenv("ZANUR_T_UNSET");
    EXPECT_EQ(first_env_value({"ZANUR_T_UNSET", "ZANUR_T_EMPTY", "ZANUR_T_BAD", "ZANUR_T_GOOD"}), "val");
    EXPECT_EQ(first_env_value({"ZANUR_T_UNSET", "ZANUR_T_EMPTY"}), "");
}

TEST(OutputPacer, BurstThenTheRate) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    OutputPacer pacer(t0, 1'000.0, 100.0);
    EXPECT_EQ(pacer.reserve(100, t0), 0ns);        // the burst
    EXPECT_EQ(pacer.reserve(50, t0), 50ms);        // 50 bytes owed at 1000 B/s
    EXPECT_EQ(pacer.reserve(50, t0), 100ms);       // the debt adds up
    EXPECT_EQ(pacer.reserve(0, t0 + 100ms), 0ns);  // paid back
    EXPECT_EQ(pacer.reserve(100, t0 + 10s), 0ns);  // refilled to the capacity only
    EXPECT_EQ(pacer.reserve(10, t0 + 10s), 10ms);
    EXPECT_EQ(pacer.reserve(0, t0), 10ms);         // a clock that went back adds nothing
}

TEST(OutputBudget, TwoPumpsTogetherNeverPassTheBudget) {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> accepted{0};
    auto pump = [&] {
        for (int i = 0; i < 10'000; ++i) accepted += take_budget(sent, 7, 50'000);
    };
    std::thread a(pump), b(pump);
    a.join();
    b.join();
    EXPECT_EQ(accepted.load(), 50'000u);
    EXPECT_EQ(sent.load(), 50'000u);
    EXPECT_EQ(take_budget(sent, 7, 50'000), 0u);
}

TEST(RunningCommands, DuplicateBeforeBusyAndCancelKeepsTheEntry) {
    RunningCommands r;
    std::vector<CancelReceiver> keep;
    auto admit = [&](std::uint32_t id) {
        auto [s, rx] = oneshot<CancelSignal>::channel();
        keep.push_back(std::move(rx));
        return r.admit(id, std::move(s));
    };
    for (std::uint32_t id = 1; id <= 4; ++id) EXPECT_EQ(admit(id), RunningCommands::Admission::Registered);
    EXPECT_EQ(admit(3), RunningCommands::Admission::Duplicate);
    EXPECT_EQ(admit(9), RunningCommands::Admission::Busy);
    EXPECT_TRUE(r.take_cancel(2));
    EXPECT_FALSE(r.take_cancel(2));   // second cancel: nothing
    EXPECT_FALSE(r.take_cancel(77));  // unknown id: nothing
    EXPECT_EQ(admit(2), RunningCommands::Admission::Duplicate);
    EXPECT_EQ(r.take_all_cancels().size(), 3u);
    r.remove(2);
    EXPECT_EQ(admit(2), RunningCommands::Admission::Registered);
}

TEST(CommandWait, FirstReadyBranchFromTheRotatingStart) {
    enum class Cancel { none, sent, closed };
    struct Case {
        bool exited;
        bool timed_out;
        Cancel cancel;
        std::uint32_t start;
        std::optional<WaitBranch> expected;
    };
    const Case cases[] = {
        {false, false, Cancel::none, 0, std::nullopt},
        {true, true, Cancel::sent, 0, WaitBranch::Exit},
        {true, true, Cancel::sent, 1, WaitBranch::Timer},
        {true, true, Cancel::sent, 2, WaitBranch::Cancel},
        {true, false, Cancel::none, 2, WaitBranch::Exit},
        {false, true, Cancel::none, 2, WaitBranch::Timer},
        // A cancel channel whose sender is gone cancels nothing and leaves the other branches.
        {false, false, Cancel::closed, 2, std::nullopt},
        {true, false, Cancel::closed, 2, WaitBranch::Exit},
        {false, true, Cancel::closed, 2, WaitBranch::Timer},
    };
    const auto deadline = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        auto [tx, rx] = oneshot<CancelSignal>::channel();
        if (c.cancel == Cancel::sent) (void)tx.send(CancelSignal{});
        if (c.cancel == Cancel::closed) { auto gone = std::move(tx); }
        auto wait = command_wait([&c] { return c.exited; }, deadline, rx);
        const auto now = c.timed_out ? deadline : deadline - 1ms;
        // The turns until one ends the wait or none is ready (a closed channel takes one).
        std::optional<WaitBranch> got;
        for (int turn = 0; turn < 3 && !got; ++turn) {
            auto t = wait.poll(now, c.start);
            if (!t.handled) break;
            got = t.end;
        }
        EXPECT_EQ(got, c.expected) << "case " << (&c - cases);
        // Until it ends, the wait sleeps until the time-out.
        if (!c.timed_out) {
            EXPECT_EQ(wait.wait_deadline(now), deadline);
        }
    }
}

TEST(ExitCode, SignalsAreReportedAsShellsDo) {
    EXPECT_EQ(exit_code_of({3, std::nullopt}), 3);
    EXPECT_EQ(exit_code_of({std::nullopt, 9}), 137);
    EXPECT_EQ(exit_code_of({}), std::nullopt);
}

}  // namespace
}  // namespace zanur::host::exec

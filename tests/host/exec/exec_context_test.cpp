#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/runtime.hpp"
#include "fixtures/live_processes.hpp"
#include "fixtures/temp_dir.hpp"
#include "host/exec/context.hpp"
#include "platform/process/tree_kill.hpp"

namespace zanur::host::exec {
namespace {

namespace fs = std::filesystem;
namespace ev = vexo::messages::exec::event;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vexo::messages::exec::Shell;

// A context on a real runtime, with its events and notices collected.
struct ExecRig {
    Runtime runtime;
    std::pair<EventSender, mpsc<ExecEvent>::Receiver> channel = mpsc<ExecEvent>::unbounded();
    std::mutex mutex;
    std::vector<ExecNotice> notices;
    std::unique_ptr<ExecContext> context;

    explicit ExecRig(ExecLimits limits = {}) {
        context = new_context(runtime.context().get_executor(), channel.first,
                              [this](ExecNotice n) {
                                  std::lock_guard g(mutex);
                                  notices.push_back(std::move(n));
                              },
                              limits);
    }

    std::optional<ExecEvent> next(std::chrono::milliseconds limit = 20s) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (auto e = channel.second.try_recv()) return std::move(e).value();
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    struct Finished {
        std::vector<ExecEvent> events;
        std::string out, err;
        std::optional<ev::Exit> exit;
        std::optional<ev::Error> error;
    };

    // Every event of one command up to its Exit or Error.
    Finished until_end(std::uint32_t id, std::chrono::milliseconds limit = 30s) {
        Finished f;
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            auto e = next(end - Clock::now() > 0ms ? std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()) : 1ms);
            if (!e) break;
            f.events.push_back(*e);
            if (auto* o = std::get_if<ev::Output>(&*e); o && o->id == id)
                (o->stream == vexo::messages::exec::Stream::Out ? f.out : f.err).append(o->data.begin(), o->data.end());
            if (auto* x = std::get_if<ev::Exit>(&*e); x && x->id == id) { f.exit = *x; break; }
            if (auto* r = std::get_if<ev::Error>(&*e); r && r->id == id) { f.error = *r; break; }
        }
        return f;
    }

    std::vector<ExecNotice> notices_copy() {
        std::lock_guard g(mutex);
        return notices;
    }
};

RunRequest run(std::uint32_t id, std::string cmd, Shell shell = Shell::Sh, std::uint32_t timeout_ms = 30'000) {
    RunRequest r{id, std::move(cmd), shell, std::nullopt, timeout_ms};
    return r;
}

// A duration for `sleep` that only this run uses: `base` (two digits after the point at least)
// followed by this process's id on seven digits. Leftovers are looked for by it, so the sleeps of
// a concurrent run, or those a failed run left behind, are never taken for this test's own.
std::string own_mark(const std::string& base) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%07d", static_cast<int>(::getpid()));
    return base + pid;
}

bool none_left(const std::string& marker) {
    const auto end = Clock::now() + 20s;
    while (!xtest::live_processes_with(marker).empty() && Clock::now() < end) std::this_thread::sleep_for(20ms);
    return xtest::live_processes_with(marker).empty();
}

// PATH pointed at a folder of stand-in shells (plus the system's folders) for one test.
struct StandInPath {
    ::zanur::test::TempDir scratch{"zanur-exec-shells"};
    fs::path dir = scratch.path();
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::optional<std::string> saved_shell =
        std::getenv("SHELL") ? std::optional<std::string>(std::getenv("SHELL")) : std::nullopt;
    StandInPath(std::string system_folders = ":/usr/bin:/bin") {
        ::setenv("PATH", (dir.string() + system_folders).c_str(), 1);
    }
    ~StandInPath() {
        ::setenv("PATH", saved.c_str(), 1);
        if (saved_shell) ::setenv("SHELL", saved_shell->c_str(), 1);
        else ::unsetenv("SHELL");
    }
    // A program that prints each of its arguments on a line of its own, between brackets.
    void add(const std::string& name) {
        const auto p = dir / name;
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";
        ::chmod(p.c_str(), 0755);
    }
};

TEST(ExecContext, EchoAndAFailingCommandReportOutputAndCodes) {
    ExecRig rig;
    rig.context->start(run(1, "echo hello; echo oops >&2"));
    auto ok = rig.until_end(1);
    ASSERT_FALSE(ok.events.empty());
    EXPECT_TRUE(std::holds_alternative<ev::Started>(ok.events.front()));
    EXPECT_EQ(ok.out, "hello\n");
    EXPECT_EQ(ok.err, "oops\n");
    ASSERT_TRUE(ok.exit);
    EXPECT_EQ(ok.exit->code, 0);
    EXPECT_FALSE(ok.exit->timed_out || ok.exit->canceled || ok.exit->truncated);

    rig.context->start(run(2, "exit 42", Shell::Bash));
    auto failed = rig.until_end(2);
    ASSERT_TRUE(failed.exit);
    EXPECT_EQ(failed.exit->code, 42);

    const auto notices = rig.notices_copy();
    ASSERT_EQ(notices.size(), 4u);
    const auto& first = std::get<notice::Started>(notices[0]);
    EXPECT_EQ(first.program, "sh");
    EXPECT_EQ(first.command, "echo hello; echo oops >&2");
    EXPECT_EQ(std::get<notice::Started>(notices[2]).program, "bash");
    const auto& last = std::get<notice::Finished>(notices[3]);
    EXPECT_EQ(last.id, 2u);
    EXPECT_EQ(last.code, 42);
    EXPECT_EQ(rig.context->registered(), 0u);
}

TEST(ExecContext, OutputStopsAtTheBudgetAndIsPaced) {
    ExecRig rig;
    const auto t0 = Clock::now();
    rig.context->start(run(5, "yes | head -c 5000000"));
    auto big = rig.until_end(5, 60s);
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(big.exit);
    EXPECT_EQ(big.out.size(), 4'194'304u);
    EXPECT_TRUE(big.exit->truncated);
    EXPECT_EQ(big.exit->code, 0);
    for (const auto& e : big.events)
        if (auto* o = std::get_if<ev::Output>(&e)) {
            EXPECT_LE(o->data.size(), 16'384u);
        }
    // 4 MiB after a 64 KiB burst at 2 MiB/s: close to two seconds at least.
    EXPECT_GE(took, 1900ms);

    rig.context->start(run(6, "yes | head -c 4194304"));
    auto exact = rig.until_end(6, 60s);
    ASSERT_TRUE(exact.exit);
    EXPECT_EQ(exact.out.size(), 4'194'304u);
    EXPECT_FALSE(exact.exit->truncated);
}

TEST(ExecContext, TimeOutKillsTheWholeTree) {
    ExecRig rig;
    const std::string mark = own_mark("100.5772");
    rig.context->start(run(7, "sleep " + mark + " & (trap '' TERM; sleep " + mark + ") & sleep " + mark, Shell::Sh, 400));
    auto r = rig.until_end(7);
    ASSERT_TRUE(r.exit);
    EXPECT_TRUE(r.exit->timed_out);
    EXPECT_FALSE(r.exit->canceled);
    EXPECT_FALSE(r.exit->code);
    EXPECT_TRUE(none_left(mark));
    const auto notices = rig.notices_copy();
    ASSERT_EQ(notices.size(), 2u);
    const auto& fin = std::get<notice::Finished>(notices[1]);
    EXPECT_TRUE(fin.timed_out);
    EXPECT_GE(fin.elapsed, 400ms);
}

TEST(ExecContext, CancelKillsTheTreeAndKeepsTheIdUntilTheEnd) {
    ExecRig rig;
    const std::string mark = own_mark("100.6613");
    rig.context->start(run(8, "sleep " + mark + " & sleep " + mark));
    ASSERT_TRUE(std::holds_alternative<ev::Started>(*rig.next()));
    rig.context->start(run(8, "true"));  // still running: refused
    auto dup = rig.next();
    ASSERT_TRUE(dup && std::holds_alternative<ev::Error>(*dup));
    EXPECT_EQ(std::get<ev::Error>(*dup).error, "invalid");
    EXPECT_EQ(std::get<ev::Error>(*dup).detail, "id déjà en cours");
    rig.context->cancel(8);
    rig.context->cancel(8);   // a second cancel does nothing
    rig.context->cancel(99);  // nor does an unknown id
    auto r = rig.until_end(8);
    ASSERT_TRUE(r.exit);
    EXPECT_TRUE(r.exit->canceled);
    EXPECT_FALSE(r.exit->timed_out);
    EXPECT_FALSE(r.exit->code);
    EXPECT_TRUE(none_left(mark));
    EXPECT_FALSE(rig.next(300ms));  // nothing more
}

TEST(ExecContext, FourAtATimeAndDuplicatesBeforeBusy) {
    ExecRig rig;
    const std::string mark = own_mark("100.7717");
    for (std::uint32_t id = 1; id <= 4; ++id) rig.context->start(run(id, "sleep " + mark));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(std::holds_alternative<ev::Started>(*rig.next()));
    rig.context->start(run(5, "true"));
    rig.context->start(run(2, "true"));
    auto busy = std::get<ev::Error>(*rig.next());
    EXPECT_EQ(busy.id, 5u);
    EXPECT_EQ(busy.error, "busy");
    EXPECT_EQ(busy.detail, "trop de commandes simultanées");
    auto dup = std::get<ev::Error>(*rig.next());
    EXPECT_EQ(dup.error, "invalid");
    EXPECT_EQ(dup.detail, "id déjà en cours");
    rig.context->cancel_all();
    int cancelled = 0;
    while (cancelled < 4) {
        auto e = rig.next();
        ASSERT_TRUE(e);
        if (auto* x = std::get_if<ev::Exit>(&*e)) cancelled += x->canceled ? 1 : 0;
    }
    EXPECT_TRUE(none_left(mark));
}

TEST(ExecContext, DroppingTheContextCancelsItsCommandsAndStillReportsTheirEnd) {
    ExecRig rig;
    const std::string mark = own_mark("100.8819");
    rig.context->start(run(3, "sleep " + mark));
    ASSERT_TRUE(std::holds_alternative<ev::Started>(*rig.next()));
    rig.context.reset();
    const auto end = Clock::now() + 10s;
    while (rig.notices_copy().size() < 2 && Clock::now() < end) std::this_thread::sleep_for(10ms);
    const auto notices = rig.notices_copy();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(std::get<notice::Finished>(notices[1]).canceled);
    EXPECT_TRUE(none_left(mark));
}

TEST(ExecContext, RefusedStarts) {
    StandInPath path;
    ExecRig rig;
    struct Case {
        RunRequest request;
        std::string code, detail;
    };
    RunRequest missing_dir = run(12, "true");
    missing_dir.cwd = "/nonexistent/zanur";
    const Case cases[] = {
        {run(10, "true", Shell::Powershell), "unsupported", "shell powershell absent"},
        {run(11, "true", Shell::Cmd), "unsupported", "shell cmd absent"},
        {missing_dir, "invalid", "dossier de travail introuvable"},
    };
    for (const auto& c : cases) {
        rig.context->start(c.request);
        auto e = rig.next();
        ASSERT_TRUE(e && std::holds_alternative<ev::Error>(*e));
        const auto& error = std::get<ev::Error>(*e);
        EXPECT_EQ(error.id, c.request.id);
        EXPECT_EQ(error.error, c.code);
        EXPECT_EQ(error.detail, c.detail);
    }
    // Nothing was registered: the ids are free at once.
    EXPECT_EQ(rig.context->registered(), 0u);
    EXPECT_TRUE(rig.notices_copy().empty());
}

TEST(ExecContext, StandInShellsGetTheirArgumentsAndTheCommandAsTyped) {
    StandInPath path;
    path.add("pwsh");
    path.add("cmd");
    ExecRig rig;
    const std::string typed = R"(echo "a  b" 'c' \d)";
    rig.context->start(run(20, typed, Shell::Powershell));
    EXPECT_EQ(rig.until_end(20).out,
              "[-NoProfile]\n[-NonInteractive]\n[-ExecutionPolicy]\n[Bypass]\n[-Command]\n[" + typed + "]\n");
    rig.context->start(run(21, typed, Shell::Cmd));
    EXPECT_EQ(rig.until_end(21).out, "[/D]\n[/C]\n[" + typed + "]\n");
    const auto notices = rig.notices_copy();
    EXPECT_EQ(std::get<notice::Started>(notices[0]).program, "pwsh");
    EXPECT_EQ(std::get<notice::Started>(notices[2]).program, "cmd");
}

// "default" runs the user's login shell when it is a shell this host has, else sh; the command
// information names that shell, and only a host without even sh refuses it.
TEST(ExecContext, TheDefaultShellIsTheLoginShellElseSh) {
    StandInPath path;
    path.add("zsh");
    ExecRig rig;
    struct Case {
        const char* login;
        const char* shell;
        const char* out;
    };
    const Case cases[] = {
        {"/usr/bin/zsh", "zsh", "[-c]\n[echo hi]\n"},    // the stand-in zsh shows its arguments
        {"/usr/local/bin/fish", "sh", "hi\n"},           // not a shell of the list
        {"/bin/pwsh", "sh", "hi\n"},                     // a listed shell that is not installed
    };
    auto last_program = [&] {
        const auto notices = rig.notices_copy();
        for (auto n = notices.rbegin(); n != notices.rend(); ++n)
            if (auto* started = std::get_if<notice::Started>(&*n)) return started->program;
        return std::string();
    };
    std::uint32_t id = 40;
    for (const auto& c : cases) {
        ::setenv("SHELL", c.login, 1);
        rig.context->info();
        auto e = rig.next();
        ASSERT_TRUE(e && std::holds_alternative<ev::Info>(*e)) << c.login;
        EXPECT_EQ(std::get<ev::Info>(*e).shell, c.shell) << c.login;
        rig.context->start(run(id, "echo hi", Shell::Default));
        const auto done = rig.until_end(id);
        EXPECT_EQ(done.out, c.out) << c.login;
        ASSERT_TRUE(done.exit) << c.login;
        EXPECT_EQ(last_program(), c.shell) << c.login;
        ++id;
    }

    StandInPath bare("");  // no system folders: not even sh
    ::setenv("SHELL", "/bin/bash", 1);
    rig.context->start(run(50, "true", Shell::Default));
    auto e = rig.next();
    ASSERT_TRUE(e && std::holds_alternative<ev::Error>(*e));
    EXPECT_EQ(std::get<ev::Error>(*e).detail, "shell default absent");
}

TEST(ExecContext, WorkingFolderAndLongCommandNotice) {
    ExecRig rig;
    RunRequest r = run(30, "pwd #" + std::string(2100, 'x'));
    r.cwd = "/tmp";
    rig.context->start(r);
    EXPECT_EQ(rig.until_end(30).out, "/tmp\n");
    // 2,000 characters kept, whatever their encoded length.
    std::string accented;
    for (int i = 0; i < 2001; ++i) accented += "é";
    rig.context->start(run(31, "true #" + accented));
    rig.until_end(31);
    const auto notices = rig.notices_copy();
    EXPECT_EQ(std::get<notice::Started>(notices[0]).command.size(), 2000u);
    const auto& cut = std::get<notice::Started>(notices[2]).command;
    EXPECT_EQ(cut, "true #" + accented.substr(0, 2 * 1994));
}

TEST(ExecContext, ABackgroundProcessHoldingThePipeDelaysTheExitOnlyWhileItWrites) {
    // Windows wide enough that a loaded machine does not make a steady writer look silent.
    ExecLimits limits;
    limits.drain_window = 2s;
    ExecRig rig(limits);
    const auto t0 = Clock::now();
    const std::string mark = own_mark("60.9923");
    rig.context->start(run(40, "sleep " + mark + " &"));
    auto quiet = rig.until_end(40);
    ASSERT_TRUE(quiet.exit);
    EXPECT_EQ(quiet.exit->code, 0);
    EXPECT_LT(Clock::now() - t0, 30s);  // not held until the background process ends
    for (const int pid : xtest::live_processes_with(mark)) ::kill(pid, SIGKILL);

    // A writer that keeps going after the shell has ended is followed to its end.
    rig.context->start(run(41, "(for i in 1 2 3 4 5 6 7 8 9 10; do echo $i; sleep 0.1; done) &"));
    auto talkative = rig.until_end(41);
    ASSERT_TRUE(talkative.exit);
    EXPECT_EQ(talkative.out, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
}

TEST(ExecContext, InfoListsWhatThisMachineHas) {
    ExecRig rig;
    rig.context->info();
    auto e = rig.next();
    ASSERT_TRUE(e && std::holds_alternative<ev::Info>(*e));
    const auto& info = std::get<ev::Info>(*e);
    EXPECT_EQ(info.os, "linux");  // the same word as the session description
    EXPECT_TRUE(info.shell == "sh" || info.shell == "bash" || info.shell == "zsh") << info.shell;
    auto has = [](const std::vector<std::string>& v, const char* s) { return std::find(v.begin(), v.end(), s) != v.end(); };
    EXPECT_TRUE(has(info.shells, "sh"));
    EXPECT_TRUE(has(info.shells, "bash"));
    EXPECT_TRUE(has(info.pkg, "apt"));
    EXPECT_FALSE(has(info.pkg, "winget"));
    EXPECT_FALSE(info.hostname.empty());
}

}  // namespace
}  // namespace zanur::host::exec

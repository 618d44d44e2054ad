#include "service/launch.hpp"

#include <pwd.h>
#include <sys/wait.h>
#include <poll.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "scratch_support.hpp"
#include "service/command_line.hpp"

namespace zanur::service {
namespace {

using namespace std::chrono_literals;
using svctest::Scratch;

class FixedConsole final : public SessionSource {
public:
    std::optional<ConsoleSession> session;
    std::optional<ConsoleSession> console_session() override { return session; }
};

int wait_for_exit(ChildProcess& child) {
    pollfd p{child.wait_fd(), POLLIN, 0};
    ::poll(&p, 1, 10'000);
    return child.exit_code().value_or(-1);
}

TEST(HostLaunch, StartsInItsFolderWithACleanEnvironmentAndItsOwnGroup) {
    Scratch scratch;
    const auto folder = scratch / "Zanur Support";
    svctest::make_dir(folder, 0755);
    const auto program = folder / "host.sh";
    svctest::write_file(program,
                        "#!/bin/sh\npwd > out\nenv | sort > env\ncut -d' ' -f5 /proc/$$/stat > pgid\necho $$ > pid\n"
                        "printf '%s|' \"$@\" > args\nexit 3\n",
                        0755);
    ::setenv("ZANUR_TEST_LEAK", "leaked", 1);
    FixedConsole console;
    console.session = ConsoleSession{"7", 1000, "alice", ":5", true};
    auto child = launch_host_in_console_session(ChildProgram{program, {"--flag", "two words", ""}}, console);
    ::unsetenv("ZANUR_TEST_LEAK");
    ASSERT_TRUE(child.ok()) << error_text(child);
    EXPECT_EQ(wait_for_exit(*child), 3);
    EXPECT_EQ(svctest::read_file(folder / "out"), folder.string() + "\n");
    const std::string env = svctest::read_file(folder / "env");
    EXPECT_NE(env.find("DISPLAY=:5\n"), std::string::npos) << env;
    EXPECT_NE(env.find("ZANUR_SERVICE_HOST=1\n"), std::string::npos) << env;
    EXPECT_NE(env.find("XDG_SESSION_ID=7\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("ZANUR_TEST_LEAK"), std::string::npos) << env;
    EXPECT_EQ(svctest::read_file(folder / "args"), "--flag|two words||");
    // Leads its own process group, so that ending it ends what it started.
    EXPECT_EQ(svctest::read_file(folder / "pgid"), svctest::read_file(folder / "pid"));
}

TEST(HostLaunch, TerminateEndsTheHostAndWhatItStarted) {
    Scratch scratch;
    const auto program = scratch / "host.sh";
    svctest::write_file(program, "#!/bin/sh\nsleep 60 &\necho $! > grandchild\nwait\n", 0755);
    FixedConsole console;
    console.session = ConsoleSession{"7", 1000, "alice", "", true};
    auto child = launch_host_in_console_session(ChildProgram{program, {}}, console);
    ASSERT_TRUE(child.ok());
    while (svctest::read_file(scratch / "grandchild").empty()) std::this_thread::sleep_for(10ms);
    const pid_t grandchild = std::stoi(svctest::read_file(scratch / "grandchild"));
    child->terminate();
    EXPECT_EQ(wait_for_exit(*child), 128 + SIGKILL);
    for (int i = 0; i < 500 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(grandchild, 0), 0);
}

// A host that has already ended when its handle is moved (as the launcher's result is) keeps its
// exit code: the handle moved from does not reap it on the way.
TEST(HostLaunch, AHostThatEndedBeforeItsHandleMovedKeepsItsExitCode) {
    Scratch scratch;
    const auto program = scratch / "host.sh";
    svctest::write_file(program, "#!/bin/sh\nexit 0\n", 0755);
    FixedConsole console;
    console.session = ConsoleSession{"7", 1000, "alice", "", true};
    auto launched = launch_host_in_console_session(ChildProgram{program, {}}, console);
    ASSERT_TRUE(launched.ok());
    pollfd p{launched->wait_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    std::optional<ChildProcess> owner;
    {
        ChildProcess moved = std::move(launched.value());
        owner.emplace(std::move(moved));
    }
    EXPECT_EQ(owner->exit_code(), 0);
}

TEST(HostLaunch, NoConsoleSessionNoStart) {
    FixedConsole console;
    auto child = launch_host_in_console_session(ChildProgram{"/bin/true", {}}, console);
    EXPECT_EQ(std::string(error_text(child)), "aucune session console active");
}

TEST(ConsoleUser, ProgramRunsWithTheUsersIdsAndACleanEnvironment) {
    if (!svctest::running_as_administrator()) GTEST_SKIP() << "only the administrator can start programs as a user";
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no account 'nobody'";
    Scratch scratch;
    const auto out = scratch / "out";
    svctest::make_dir(out, 0777);
    const auto program = scratch / "probe.sh";
    svctest::write_file(program, "#!/bin/sh\n{ id -u; id -g; echo \"$HOME|$USER|$DISPLAY|$1\"; env | grep -c ZANUR_TEST_LEAK; } > \"" +
                                     (out / "result.tmp").string() + "\"\nmv \"" + (out / "result.tmp").string() + "\" \"" +
                                     (out / "result").string() + "\"\n",
                        0755);
    ::chmod(scratch.path().c_str(), 0755);
    ::setenv("ZANUR_TEST_LEAK", "leaked", 1);
    FixedConsole console;
    console.session = ConsoleSession{"3", nobody->pw_uid, "nobody", ":1", true};
    auto r = run_as_console_user(program, {"an argument"}, console);
    ::unsetenv("ZANUR_TEST_LEAK");
    ASSERT_TRUE(r.ok()) << error_text(r);
    for (int i = 0; i < 1000 && !std::filesystem::exists(out / "result"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(svctest::read_file(out / "result"), std::to_string(nobody->pw_uid) + "\n" + std::to_string(nobody->pw_gid) +
                                                      "\n" + nobody->pw_dir + "|nobody|:1|an argument\n0\n");
}

TEST(ConsoleUser, RefusalsWithoutAUserAtTheConsole) {
    FixedConsole console;
    EXPECT_EQ(std::string(error_text(run_as_console_user("/bin/true", {}, console))), "aucune session console active");
    console.session = ConsoleSession{"c1", 120, "gdm", ":0", false};
    EXPECT_EQ(std::string(error_text(run_as_console_user("/bin/true", {}, console))),
              "utilisateur de la console : aucun utilisateur connecté");
    console.session = ConsoleSession{"3", 0, "root", ":0", true};
    const std::string missing(error_text(run_as_console_user("/nonexistent/program", {}, console)));
    EXPECT_EQ(missing.rfind("execve : ", 0), 0u) << missing;
}

TEST(WebAddress, OnlyPlainHttpAndHttpsAddressesReachTheHandler) {
    struct Case {
        std::string url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"https://zanur.example/", true},
        {"HTTP://zanur.example/a?b=c", true},
        {"HtTpS://x", true},
        {"https://", false},
        {"http://", false},
        {"ftp://zanur.example/", false},
        {"https://a b", false},
        {"https://a\tb", false},
        {"https://a\"b", false},
        {"https://a\nb", false},
        {"https://a\xc2\xa0" "b", false},  // no-break space
        {"https://a\xe2\x80\xa8" "b", false},  // line separator
        {"https://a\xc2\x85" "b", false},  // next line, a C1 control
        {"https://a\x7f" "b", false},
        {"-https://x", false},
        {"https://exemple.fr/é", true},
    };
    for (const auto& c : cases) {
        const auto args = url_handler_args(c.url);
        EXPECT_EQ(args.has_value(), c.accepted) << c.url;
        if (args) {
            EXPECT_EQ(*args, c.url);
        }
    }
    FixedConsole console;
    EXPECT_EQ(std::string(error_text(open_url_as_user("file:///etc/passwd", console))), "adresse refusée");
}

TEST(CommandLine, QuotingForTheServiceManager) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/zanur/run", "/opt/zanur/run"},
        {"--service", "--service"},
        {"", "\"\""},
        {"/opt/Zanur Support/ZanurSupport.exe", "\"/opt/Zanur Support/ZanurSupport.exe\""},
        {"ends with\\", "\"ends with\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"100%", "\"100%%\""},
        {"$HOME", "\"$$HOME\""},
        {"it's", "\"it's\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_arg(arg), quoted) << arg;
    EXPECT_EQ(child_command_line(ChildProgram{"/opt/Zanur Support/ZanurSupport.exe", {"--flag", ""}}),
              "\"/opt/Zanur Support/ZanurSupport.exe\" --flag \"\"");
}

TEST(CommandLine, RunArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
        ChildProgram host;
    };
    const std::vector<Case> cases = {
        {{}, "--child est obligatoire", {}},
        {{"--child"}, "--child demande un chemin", {}},
        {{"--child", "/a", "--child", "/b"}, "", {"/b", {}}},
        {{"--", "--child", "/a"}, "--child est obligatoire", {}},
        {{"--child", "/a", "--", "--x", "y"}, "", {"/a", {"--x", "y"}}},
        {{"--child", "/a", "extra"}, "argument inconnu : extra", {}},
        {{"--child", "--"}, "", {"--", {}}},
    };
    for (const auto& c : cases) {
        auto r = parse_run_args(c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << error_text(r);
            EXPECT_EQ(*r, c.host);
        } else {
            EXPECT_EQ(std::string(error_text(r)), c.error);
        }
    }
}

}  // namespace
}  // namespace zanur::service

#include "service/systemd_manager.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "scratch_support.hpp"
#include "service/failure.hpp"
#include "service/install.hpp"

namespace zanur::service {
namespace {

using svctest::Scratch;

// The unit goes into a folder the test makes; systemctl is a stand-in that records its
// arguments and answers is-active from a file, so the machine's own systemd is never asked.
class SystemdUnit : public ::testing::Test {
protected:
    void SetUp() override {
        svctest::make_dir(scratch / "units", 0755);
        svctest::write_file(scratch / "state", "inactive");
        svctest::write_file(scratch / "systemctl",
                            "#!/bin/sh\necho \"$*\" >> \"" + (scratch / "calls").string() +
                                "\"\nif [ \"$1\" = is-active ]; then cat \"" + (scratch / "state").string() +
                                "\"; [ \"$(cat \"" + (scratch / "state").string() + "\")\" = active ]; exit $?; fi\n",
                            0755);
    }
    std::string calls() const { return svctest::read_file(scratch / "calls"); }

    Scratch scratch;
    SystemdManager manager{SystemdPlaces{scratch / "units", scratch / "systemctl"}};
};

TEST_F(SystemdUnit, RegisterQueryStartAndRemove) {
    const std::string command_line = "\"/opt/Zanur Support/ZanurSupport.exe\" --service run --child \"/opt/Zanur Support/ZanurSupport.exe\"";
    EXPECT_FALSE(manager.query().ok());
    ASSERT_TRUE(manager.connect().ok());
    auto created = manager.create(command_line);
    ASSERT_TRUE(created.ok()) << error_text(created);
    EXPECT_EQ(*created, Created::created);
    const auto unit = scratch / "units" / "ZanurSupportSvc.service";
    EXPECT_EQ(svctest::read_file(unit), unit_file_text(command_line));
    EXPECT_EQ(svctest::mode_of(unit), 0644u);
    EXPECT_NE(svctest::read_file(unit).find("\nExecStart=" + command_line + "\n"), std::string::npos);
    EXPECT_EQ(*manager.create("other"), Created::already_exists);
    EXPECT_EQ(svctest::read_file(unit), unit_file_text(command_line));

    ASSERT_TRUE(manager.start().ok());
    auto stopped = manager.query();
    ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(stopped->command_line, command_line);
    EXPECT_FALSE(stopped->running);
    svctest::write_file(scratch / "state", "active");
    EXPECT_TRUE(manager.query()->running);

    manager.request_stop();
    ASSERT_TRUE(manager.remove().ok());
    EXPECT_FALSE(std::filesystem::exists(unit));
    // Nothing was asked of systemctl before the unit existed.
    EXPECT_EQ(calls(), std::string("daemon-reload\nenable ZanurSupportSvc.service\nstart ZanurSupportSvc.service\n"
                              "is-active ZanurSupportSvc.service\nis-active ZanurSupportSvc.service\n"
                              "stop --no-block ZanurSupportSvc.service\ndisable ZanurSupportSvc.service\ndaemon-reload\n"));
    EXPECT_EQ(std::string(error_text(manager.remove())).rfind("service introuvable : ", 0), 0u);
}

TEST_F(SystemdUnit, FailuresOfSystemctl) {
    svctest::write_file(scratch / "systemctl", "#!/bin/sh\nexit 5\n", 0755);
    EXPECT_EQ(std::string(error_text(manager.create("/x"))), "systemctl daemon-reload : code de sortie 5");
    EXPECT_EQ(std::string(error_text(manager.start())), "systemctl start : code de sortie 5");
}

// Runs `check` as a standard user and returns what it wrote. The administrator may write
// anywhere, so under the administrator (as on CI) `check` runs in a child process that has
// given up its rights first; under any other user it runs in place.
std::string as_standard_user(const std::function<std::string()>& check) {
    if (!svctest::running_as_administrator()) return check();
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const gid_t no_groups[1] = {};
        const bool dropped = ::setgroups(0, no_groups) == 0 && ::setgid(svctest::standard_user) == 0 &&
                             ::setuid(svctest::standard_user) == 0 && ::geteuid() == svctest::standard_user;
        const std::string text = dropped ? check() : "could not give up the administrator's rights";
        const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(dropped && written ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + text;
    return text;
}

// A standard user cannot register the service: the unit folder it cannot write is refused with
// the hint that administrator rights are needed, while a folder of its own passes the same check.
TEST_F(SystemdUnit, AStandardUserIsToldAdministratorRightsAreNeeded) {
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((scratch / "units").c_str(), 0555), 0);
    svctest::make_dir(scratch / "own", 0755);
    if (svctest::running_as_administrator()) svctest::set_owner(scratch / "own", svctest::standard_user, svctest::standard_user);
    SystemdManager own{SystemdPlaces{scratch / "own", scratch / "systemctl"}};
    const std::string refused = as_standard_user([&] { return std::string(error_text(manager.connect())); });
    EXPECT_EQ(refused, "gestionnaire de services : " + (scratch / "units").string() + " : " + io_error_text(EACCES) +
                           " (droits administrateur requis)");
    EXPECT_EQ(as_standard_user([&] { return std::string(error_text(own.connect())); }), "");
}

// systemd's own parser checks the unit: the quoted program path with its space names the file.
TEST_F(SystemdUnit, UnitIsValidForSystemd) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    svctest::make_dir(scratch / "Zanur Support", 0755);
    const auto program = scratch / "Zanur Support" / "ZanurSupport.exe";
    svctest::write_file(program, "#!/bin/sh\nexit 0\n", 0755);
    const std::string command_line =
        service_command_line(program, service_arguments, ChildProgram{program, {"100%", "$HOME", "a\\b", ""}});
    ASSERT_TRUE(manager.create(command_line).ok());
    const std::string unit = (scratch / "units" / "ZanurSupportSvc.service").string();
    const std::string command = "/usr/bin/systemd-analyze verify '" + unit + "' > '" + (scratch / "verify").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << svctest::read_file(scratch / "verify");

    // And the same unit with the program's path left unquoted is refused: the check is real.
    svctest::write_file(scratch / "units" / "ZanurSupportSvc.service",
                        unit_file_text(program.string() + " --service run"));
    const int refused = std::system(command.c_str());
    EXPECT_FALSE(WIFEXITED(refused) && WEXITSTATUS(refused) == 0);
}

}  // namespace
}  // namespace zanur::service

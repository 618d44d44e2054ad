#include "service/systemd_manager.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "scratch_support.hpp"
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

TEST_F(SystemdUnit, FailuresOfSystemctlAndOfTheUnitFolder) {
    svctest::write_file(scratch / "systemctl", "#!/bin/sh\nexit 5\n", 0755);
    EXPECT_EQ(std::string(error_text(manager.create("/x"))), "systemctl daemon-reload : code de sortie 5");
    EXPECT_EQ(std::string(error_text(manager.start())), "systemctl start : code de sortie 5");
    if (svctest::running_as_administrator()) return;  // the administrator may write anywhere
    ::chmod((scratch / "units").c_str(), 0555);
    EXPECT_NE(std::string(error_text(manager.connect())).find(" (droits administrateur requis)"), std::string::npos);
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

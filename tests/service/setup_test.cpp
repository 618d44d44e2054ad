#include "service/setup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fake_manager_support.hpp"
#include "scratch_support.hpp"
#include "service/cli.hpp"
#include "service/install.hpp"
#include "service/probe.hpp"
#include "service/secure_dir.hpp"
#include "service/trust.hpp"

namespace zanur::service {
namespace {

using svctest::FakeManager;
using svctest::Scratch;

class ServiceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (!svctest::running_as_administrator()) GTEST_SKIP() << "the service's folders belong to the administrator";
        svctest::make_dir(scratch / "Program Files", 0755);
        svctest::make_dir(scratch / "ProgramData", 0755);
        svctest::make_dir(scratch / "downloads", 0755);
        svctest::write_file(downloaded(), "the program, version 2", 0755);
        system.places = Places{scratch / "Program Files", scratch / "ProgramData"};
        system.manager = manager;
        system.executable_path = [this]() -> Outcome<std::filesystem::path> { return running; };
        system.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        system.dispatch = system_service_system().dispatch;
        running = downloaded();
    }
    std::filesystem::path downloaded() const { return scratch / "downloads" / "zanur-support"; }
    std::filesystem::path installed() const { return scratch / "Program Files" / "Zanur Support" / "ZanurSupport.exe"; }
    std::string log() const { return svctest::read_file(scratch / "ProgramData" / "Zanur" / "support-svc.log"); }
    std::string quoted_installed() const { return "\"" + installed().string() + "\""; }

    Scratch scratch;
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
    ServiceSystem system;
    std::filesystem::path running;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(ServiceCommands, SetupCopiesSecuresRegistersAndStarts) {
    const std::vector<std::string> args = {"setup", "ignored"};
    EXPECT_EQ(dispatch_cli(args, system), 0);
    EXPECT_EQ(svctest::read_file(installed()), "the program, version 2");
    EXPECT_EQ(svctest::mode_of(installed()), 0755u);
    EXPECT_EQ(svctest::owner_of(installed()), 0u);
    EXPECT_EQ(svctest::mode_of(installed().parent_path()), 0755u);
    ASSERT_TRUE(manager->registered);
    EXPECT_EQ(manager->registered->command_line, quoted_installed() + " --service run --child " + quoted_installed());
    EXPECT_TRUE(manager->registered->running);
    EXPECT_EQ(log(), "");  // a successful setup writes nothing
    EXPECT_TRUE(pauses.empty());
}

TEST_F(ServiceCommands, SetupFromTheInstalledCopyCopiesNothingAndRegistersAgain) {
    ASSERT_EQ(dispatch_cli(std::vector<std::string>{"setup"}, system), 0);
    struct stat before {};
    ::stat(installed().c_str(), &before);
    running = installed();
    manager->calls.clear();
    ASSERT_EQ(dispatch_cli(std::vector<std::string>{"setup"}, system), 0);
    struct stat after {};
    ::stat(installed().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(manager->calls, (std::vector<std::string>{"query", "connect", "stop", "remove", "connect", "create", "start"}));
}

TEST_F(ServiceCommands, SetupReplacesAnOlderInstalledCopy) {
    ASSERT_EQ(dispatch_cli(std::vector<std::string>{"setup"}, system), 0);
    svctest::write_file(downloaded(), "the program, version 3");
    ASSERT_EQ(dispatch_cli(std::vector<std::string>{"setup"}, system), 0);
    EXPECT_EQ(svctest::read_file(installed()), "the program, version 3");
}

TEST_F(ServiceCommands, CopyIsRetriedTwentyTimesThenFails) {
    // A folder where the program should go cannot be opened for writing.
    ASSERT_TRUE(ensure_secure_dir(installed().parent_path(), install_dir_mode).ok());
    svctest::make_dir(installed(), 0755);
    EXPECT_EQ(dispatch_cli(std::vector<std::string>{"setup"}, system), 1);
    EXPECT_EQ(pauses.size(), 20u);
    EXPECT_EQ(log(), "[setup] --service setup : copie vers " + installed().string() + " : " + io_error_text(EISDIR) + "\n");
    EXPECT_FALSE(manager->registered);
}

TEST_F(ServiceCommands, CopyThatDiffersIsRefusedAndNotRegistered) {
    svctest::write_file(scratch / "other", "something else", 0755);
    auto source = open_regular_file(downloaded());
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(std::string(error_text(verify_copy(source->get(), scratch / "other"))),
              (scratch / "other").string() + " : la copie diffère de l'exécutable source");
    EXPECT_TRUE(verify_copy(source->get(), downloaded()).ok());
}

TEST_F(ServiceCommands, RegistrationIsRetriedTwentyTimes) {
    manager->create_error = "création de l'unité : refusée";
    EXPECT_EQ(dispatch_cli(std::vector<std::string>{"setup"}, system), 1);
    EXPECT_EQ(pauses.size(), 20u);
    EXPECT_EQ(log(), "[setup] --service setup : création de l'unité : refusée\n");
}

TEST_F(ServiceCommands, InstallChecksBothProgramsBeforeTheManager) {
    svctest::write_file(scratch / "downloads" / "open", "x", 0777);
    const auto open = scratch / "downloads" / "open";
    struct Case {
        std::filesystem::path executable;
        ChildProgram child;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {downloaded(), {scratch / "absent", {}}, "programme introuvable : " + (scratch / "absent").string()},
        {downloaded(), {scratch / "downloads", {}}, "programme introuvable : " + (scratch / "downloads").string()},
        {open, {downloaded(), {}},
         "programme du service refusé : " + open.string() + " : modifiable par un utilisateur standard (autres a les droits 0o2)"},
        {downloaded(), {open, {}},
         "programme lancé par le service refusé : " + open.string() +
             " : modifiable par un utilisateur standard (autres a les droits 0o2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(error_text(install(system, c.executable, service_arguments, c.child))), c.expected);
    }
    EXPECT_TRUE(manager->calls.empty());
}

TEST_F(ServiceCommands, InstallAndUninstallAnswers) {
    manager->registered = InstalledService{"old", true};
    EXPECT_EQ(std::string(error_text(install(system, downloaded(), service_arguments, {downloaded(), {}}))),
              "le service existe déjà : le désinstaller d'abord (uninstall)");
    EXPECT_EQ(manager->registered->command_line, "old");
    EXPECT_TRUE(uninstall(system).ok());
    EXPECT_FALSE(manager->registered);
    EXPECT_EQ(std::string(error_text(uninstall(system))), "service introuvable : aucun service");
    manager->connect_error = "gestionnaire de services : refusé (droits administrateur requis)";
    EXPECT_EQ(dispatch_cli(std::vector<std::string>{"uninstall", "extra"}, system), 1);
    EXPECT_EQ(log(), "[setup] --service uninstall extra : gestionnaire de services : refusé (droits administrateur requis)\n");
}

TEST_F(ServiceCommands, ServiceCommandLineQuotesEveryPart) {
    EXPECT_EQ(service_command_line(installed(), service_arguments, {installed(), {"word", "two words"}}),
              quoted_installed() + " --service run --child " + quoted_installed() + " -- word \"two words\"");
    EXPECT_EQ(service_command_line("/opt/z/run", service_arguments, {"/opt/z/run", {}}),
              "/opt/z/run --service run --child /opt/z/run");
}

TEST_F(ServiceCommands, CommandLineFailuresAreLoggedWithTheArguments) {
    ::unsetenv("NOTIFY_SOCKET");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, "[setup] --service  : " + std::string(usage_text)},
        {{"SETUP"}, "[setup] --service SETUP : " + std::string(usage_text)},
        {{"run"}, "[setup] --service run : --child est obligatoire"},
        {{"run", "--child", "/a", "x"}, "[setup] --service run --child /a x : argument inconnu : x"},
        {{"run", "--child", "/a"},
         "[setup] --service run --child /a : sd_notify : NOTIFY_SOCKET absent (lancé hors du gestionnaire de services ?)"},
    };
    std::string expected;
    for (const auto& c : cases) {
        EXPECT_EQ(dispatch_cli(c.args, system), 1);
        expected += c.line + "\n";
    }
    EXPECT_EQ(log(), expected);
}

TEST_F(ServiceCommands, ProbeAnswers) {
    ASSERT_EQ(dispatch_cli(std::vector<std::string>{"setup"}, system), 0);
    const std::string registered = manager->registered->command_line;
    svctest::write_file(scratch / "elsewhere", "the program, version 2");
    svctest::write_file(scratch / "newer", "the program, version 3");
    struct Case {
        const char* name;
        bool local_system;
        std::filesystem::path running;
        std::optional<InstalledService> service;
        ServiceProbe expected;
    };
    const std::vector<Case> cases = {
        {"the service's own host", true, installed(), InstalledService{registered, true}, ServiceProbe::undetermined},
        {"installed copy, service running", false, installed(), InstalledService{registered, true},
         ServiceProbe::installed_running},
        {"installed copy, service stopped", false, installed(), InstalledService{registered, false},
         ServiceProbe::installed_stopped},
        {"identical copy elsewhere", false, scratch / "elsewhere", InstalledService{registered, true},
         ServiceProbe::installed_running},
        {"newer copy elsewhere", false, scratch / "newer", InstalledService{registered, true},
         ServiceProbe::no_service_for_this_copy},
        {"no service", false, installed(), std::nullopt, ServiceProbe::no_service_for_this_copy},
        {"service of another program", false, installed(), InstalledService{"/usr/bin/other --run", true},
         ServiceProbe::undetermined},
        {"service of the program in another folder", false, installed(),
         InstalledService{"/srv/ZANURSUPPORT.EXE --service run", true}, ServiceProbe::no_service_for_this_copy},
    };
    for (const auto& c : cases) {
        running = c.running;
        manager->registered = c.service;
        EXPECT_EQ(probe_installed_service(system, c.local_system), c.expected) << c.name;
    }
}

TEST_F(ServiceCommands, ElevatedSetupLogsOnlyAFailedRun) {
    // pkexec here is a stand-in that exits with the code the test asks for.
    svctest::make_dir(scratch / "bin", 0755);
    svctest::write_file(scratch / "bin" / "pkexec", "#!/bin/sh\nexit $(cat \"" + (scratch / "code").string() + "\")\n", 0755);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((scratch / "bin").string() + ":" + path).c_str(), 1);
    struct Case {
        int code;
        bool result;
    };
    for (const Case c : {Case{0, true}, Case{126, false}, Case{127, false}, Case{1, false}}) {
        svctest::write_file(scratch / "code", std::to_string(c.code));
        EXPECT_EQ(run_elevated_setup(system), c.result) << c.code;
    }
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(log(), "[setup] installation du service : échec (code 1)\n");
}

}  // namespace
}  // namespace zanur::service

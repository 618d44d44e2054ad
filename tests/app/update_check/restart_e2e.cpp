// After an installed update and the user's confirmation, the program entry starts the new
// executable; when it cannot be started, the previous one is put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/entry.hpp"
#include "app/update_check/install.hpp"
#include "app/update_check/manifest.hpp"
#include "app/update_check/restart.hpp"
#include "app/update_check/update_server.hpp"
#include "common/log.hpp"

namespace zanur::update_check {
namespace {

namespace fs = std::filesystem;
using rendezvous::test::read_file;
using rendezvous::test::write_file;

// A stand-in for the program: a script that writes which version it is into the file named
// by its first argument.
std::string program(const std::string& version) { return "#!/bin/sh\necho " + version + " > \"$1\"\n"; }

class RestartE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        exe = server.dir().path() / "app" / "zanur-support";
        fs::create_directories(exe.parent_path());
        write_file(exe.string(), program("old"));
        fs::permissions(exe, fs::perms(0755));
        marker = (server.dir() / "started-version").string();
    }
    void TearDown() override { app::RESTART_AFTER_UPDATE = 0; }

    // The entry with the real restart and restore, a window that confirms the restart.
    int run_entry() {
        app::EntryHooks hooks = app::system_hooks();
        hooks.checks.probe_installed_service = [] { return app::probe_no_service; };
        // A display is named, so that the entry shows its window (the stand-in below) rather
        // than starting console mode; nothing else is set.
        hooks.env = [](const char* name) {
            return std::string_view(name) == "DISPLAY" ? std::optional<std::string>(":0") : std::nullopt;
        };
        hooks.display_reach.x_opens = [](const std::string&) { return true; };  // as if the display answered
        hooks.executable_path = [this] { return std::optional<fs::path>(exe); };
        hooks.clean_update_leftovers = [](const fs::path&) {};
        hooks.open_settings_store = [] { return std::make_shared<settings::MemorySettingsStore>(); };
        hooks.run_window = [](const app::BootOptions&) {
            std::unique_ptr<app::AppDriver> app;
            confirm_restart(app);
            return app::WindowResult{};
        };
        hooks.write_error = [this](std::string_view l) { errors.emplace_back(l); };
        const std::vector<std::string> args{marker};
        return app::gui_main(args, hooks);
    }
    std::string wait_for_marker() {
        for (int i = 0; i < 200 && read_file(marker).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return read_file(marker);
    }

    update_test::UpdateServer server;
    fs::path exe;
    std::string marker;
    std::vector<std::string> errors;
};

TEST_F(RestartE2e, RestartStartsTheInstalledExecutable) {
    const std::string fresh = program("new");
    server.put_file("zanur-support", fresh);
    InstallJob job;
    job.offer = UpdateOffer{"1.0.42", "https://" + server.host() + "/",
                            Asset{"https://" + server.host() + "/s/plain/zanur-support",
                                  sha256_hex({reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()}),
                                  fresh.size()}};
    job.executable = exe;
    job.cancel = std::make_shared<std::atomic<std::uint8_t>>(install_running);
    std::optional<InstallOutcome> outcome;
    job.send = [&](InstallMessage m) {
        if (auto* f = std::get_if<Finished>(&m)) outcome = f->outcome;
    };
    job.source.host = server.host();
    job.source.tls = server.client_tls();
    DownloadMemory memory;
    job.memory = &memory;
    install_update(std::move(job));
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, InstallOutcome::Kind::Installed) << outcome->text;

    EXPECT_EQ(run_entry(), 0);
    EXPECT_EQ(wait_for_marker(), "new\n");
    EXPECT_TRUE(errors.empty());
}

TEST_F(RestartE2e, UnstartableNewExecutableIsReplacedByThePreviousOne) {
    fs::rename(exe, exe.string() + ".old");
    write_file(exe.string(), "not a program");
    fs::permissions(exe, fs::perms(0644));  // cannot be started
    EXPECT_EQ(run_entry(), 0);
    ASSERT_EQ(errors.size(), 1u);
    // In the console's language.
    const std::string said(log::in_language("[zanur] mise à jour : relance impossible : ", "[zanur] update: cannot restart: "));
    EXPECT_EQ(errors[0].rfind(said, 0), 0u) << errors[0];
    EXPECT_EQ(read_file(exe.string()), program("old"));
    EXPECT_FALSE(fs::exists(exe.string() + ".old"));
}

}  // namespace
}  // namespace zanur::update_check

// Kills a process with SIGKILL while it saves settings and appends audit entries, again and
// again, and checks after every kill that nothing acknowledged was lost: settings.json still
// reads as a JSON object holding the last acknowledged value, and the audit chain verifies
// (independently, in Python) up to its last whole line.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "logic/audit_log/audit_file_sink.hpp"
#include "logic/audit_log/audit_log.hpp"
#include "logic/audit_verifier.hpp"
#include "logic/settings/settings_store.hpp"
#include "logic/temp_dir.hpp"

namespace zanur {
namespace {

using testing::TempDir;

std::int64_t stored_counter(const settings::FileSettingsStore& store) {
    auto v = store.get("counter");
    return v ? std::stoll(*v) : -1;
}

// The writer: every loop saves the next counter (with a large value beside it, so that a kill
// often lands inside a write) and appends an audit entry naming it, then acknowledges the
// counter on the pipe. It never returns.
[[noreturn]] void writer(const std::filesystem::path& settings_path, const std::filesystem::path& audit_path,
                         int ack_fd) {
    auto store = settings::FileSettingsStore::open(settings_path);
    if (!store) ::_exit(3);
    auto clock = std::make_shared<SystemClock>();
    audit_log::AuditLog log(16, clock, std::make_unique<audit_log::AuditFileSink>(audit_path));
    const std::string padding(48 * 1024, 'p');
    for (std::int64_t next = stored_counter(*store.value()) + 1;; ++next) {
        if (!store.value()->set("padding", padding + std::to_string(next))) ::_exit(4);
        if (!store.value()->set("counter", std::to_string(next))) ::_exit(5);
        (void)audit_log::append(log, audit_log::AuditEventType::ExecStarted, "writer", "counter=" + std::to_string(next));
        if (::write(ack_fd, &next, sizeof next) != sizeof next) ::_exit(6);
    }
}

TEST(Durability, SigkillDuringSavesAndAppendsLosesNothingAcknowledged) {
    TempDir dir;
    const auto settings_path = dir / "Zanur Support" / "settings.json";
    const auto audit_path = dir / "Zanur Support" / "audit.jsonl";
    std::mt19937 rng(12345);
    const int rounds = 40;
    std::int64_t acknowledged = -1;
    std::int64_t last_ack = -1;  // the last counter whose audit entry was acknowledged
    int killed_mid_save = 0;

    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            writer(settings_path, audit_path, fds[1]);
        }
        ::close(fds[1]);
        // Wait for a few acknowledgements, then kill the writer in the middle of its next save.
        const int wanted = 1 + static_cast<int>(rng() % 12);
        for (int got = 0; got < wanted;) {
            std::int64_t value;
            const ssize_t n = ::read(fds[0], &value, sizeof value);
            ASSERT_EQ(n, static_cast<ssize_t>(sizeof value)) << "writer stopped early, round " << round;
            ASSERT_EQ(value, acknowledged + 1) << "counters are consecutive across kills";
            acknowledged = last_ack = value;
            ++got;
        }
        // A random pause of up to 3 ms picks the moment of the kill within the next save or
        // append (it waits for nothing).
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " exit " << WEXITSTATUS(status);
        // The writer may have acknowledged more saves before the kill landed (a loaded machine
        // can delay it by several): those acknowledgements are waiting in the pipe and count.
        for (std::int64_t value; ::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);) {
            ASSERT_EQ(value, acknowledged + 1) << "counters are consecutive across kills";
            acknowledged = last_ack = value;
        }
        ::close(fds[0]);
        const auto tmp = settings_path.string() + ".tmp" + std::to_string(pid);
        if (std::filesystem::exists(tmp)) {
            ++killed_mid_save;
            std::filesystem::remove(tmp);
        }

        // The file parses on its own, without the store's corrupt-file fall-back.
        const std::string bytes = testing::read_file(settings_path);
        boost::system::error_code ec;
        const auto json = boost::json::parse(bytes, ec);
        ASSERT_FALSE(ec) << "round " << round;
        ASSERT_TRUE(json.is_object());
        auto store = settings::FileSettingsStore::open(settings_path);
        ASSERT_TRUE(store.ok());
        const std::int64_t saved = stored_counter(*store.value());
        // The acknowledged value is on disk; at most the save in flight went further.
        ASSERT_GE(saved, acknowledged) << "round " << round;
        ASSERT_LE(saved, acknowledged + 1) << "round " << round;
        acknowledged = saved;
        ASSERT_FALSE(std::filesystem::exists(settings_path.string() + ".corrupt"));

        const auto verdict = testing::run_audit_verifier({audit_path}, true);
        ASSERT_EQ(verdict.exit_code, 0) << "round " << round << ": " << verdict.output;
    }

    // A clean writer closes any torn last line; then the whole file verifies strictly.
    {
        audit_log::AuditLog log(1, std::make_shared<SystemClock>(),
                                std::make_unique<audit_log::AuditFileSink>(audit_path));
        (void)audit_log::append(log, audit_log::AuditEventType::SessionStopped, "", "");
    }
    const auto verdict = testing::run_audit_verifier({audit_path});
    EXPECT_EQ(verdict.exit_code, 0) << verdict.output;
    const std::string audit = testing::read_file(audit_path);
    EXPECT_NE(audit.find("\"counter=" + std::to_string(last_ack) + "\""), std::string::npos)
        << "the last acknowledged entry is in the file";
    std::cout << "writer killed inside a save in " << killed_mid_save << " of " << rounds << " rounds\n";
}

}  // namespace
}  // namespace zanur

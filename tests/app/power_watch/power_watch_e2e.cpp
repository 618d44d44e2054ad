// The power watch over a private D-Bus daemon, with a stand-in for logind sending its signals:
// each announcement reaches the engine that runs as command 19 with its value, and nothing
// else does (a sender without logind's name, a resume, another session's end).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/power_watch/power_watch.hpp"
#include "rendezvous/double/temp_dir.hpp"

namespace zanur::power_watch {
namespace {

namespace fs = std::filesystem;
using host::core::EngineCommand;
using vexo::messages::PowerKind;
using rendezvous::test::run_shell;

// A D-Bus daemon of the test's own, on a socket in its folder.
class PrivateBus {
public:
    PrivateBus() {
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                  ("--address=" + address_).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !fs::exists(dir_.path() / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0 && fs::exists(dir_.path() / "bus"); }
    const std::string& address() const { return address_; }
    // Sends one signal as logind (or as someone else).
    bool send(const std::string& member, const std::string& value, bool impostor = false) const {
        return run_shell("/usr/bin/python3 " ZANUR_SOURCE_DIR "/tests/peers/logind_double.py --address '" + address_ +
                         "' " + (impostor ? "--impostor " : "") + member + " " + value);
    }

private:
    rendezvous::test::TempDir dir_;
    std::string address_;
    int pid_ = -1;
};

// The values of command 19 received within `limit`, in order.
std::vector<PowerKind> power_values(mpsc<EngineCommand>::Receiver& rx, std::size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::vector<PowerKind> out;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
        if (auto c = rx.try_recv()) {
            if (auto* p = std::get_if<host::core::command::PowerEvent>(&*c)) out.push_back(p->kind);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

TEST(PowerWatch, EventValues) {
    EXPECT_EQ(engine_value(PowerEvent::shutdown_query), PowerKind::Off);
    EXPECT_EQ(engine_value(PowerEvent::logoff_query), PowerKind::Logoff);
    EXPECT_EQ(engine_value(PowerEvent::end_session_cancelled), PowerKind::Cancel);
    EXPECT_EQ(engine_value(PowerEvent::suspend), PowerKind::Sleep);
}

TEST(PowerWatch, WithoutARunningEngineNotificationsAreDropped) {
    PowerWatchState state;
    forward_event(state, PowerEvent::suspend);  // before the first backend start
    auto [tx, rx] = mpsc<EngineCommand>::unbounded();
    set_engine_sender(state, tx.downgrade());
    EXPECT_TRUE(power_values(rx, 1, std::chrono::milliseconds(50)).empty());
    forward_event(state, PowerEvent::logoff_query);
    EXPECT_EQ(power_values(rx, 1), (std::vector{PowerKind::Logoff}));
    {
        auto gone = std::move(tx);  // the engine stops: its last strong sender goes
    }
    forward_event(state, PowerEvent::suspend);  // lost without a word
}

TEST(PowerWatchE2e, LogindAnnouncementsReachTheRunningEngineOnly) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    // The slot outlives the detached watch thread, which ends when the bus goes.
    static CallbackSlot slot;
    auto ready = std::make_shared<std::promise<void>>();
    service::PowerWatchOptions options;
    options.bus_address = bus.address();
    options.session_id = "c7";
    options.on_ready = [ready] { ready->set_value(); };
    auto state = new_state(slot, [options](const CallbackSlot& s) { run_system_source(s, options); });
    ASSERT_TRUE(state);
    ASSERT_EQ(ready->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A second watch in the same process starts nothing.
    EXPECT_FALSE(new_state(slot, [](const CallbackSlot&) { ADD_FAILURE() << "second watch thread"; }));

    auto [first_tx, first_rx] = mpsc<EngineCommand>::unbounded();
    set_engine_sender(*state, first_tx.downgrade());

    // Only logind's own announcements count, each with its value.
    ASSERT_TRUE(bus.send("PrepareForShutdown", "true"));
    ASSERT_TRUE(bus.send("PrepareForSleep", "true", /*impostor=*/true));
    ASSERT_TRUE(bus.send("PrepareForSleep", "false"));  // the resume
    ASSERT_TRUE(bus.send("SessionRemoved", "c8"));      // someone else's session
    ASSERT_TRUE(bus.send("PrepareForShutdown", "false"));
    ASSERT_TRUE(bus.send("PrepareForSleep", "true"));
    ASSERT_TRUE(bus.send("SessionRemoved", "c7"));
    EXPECT_EQ(power_values(first_rx, 4), (std::vector{PowerKind::Off, PowerKind::Cancel, PowerKind::Sleep, PowerKind::Logoff}));
    EXPECT_TRUE(power_values(first_rx, 1, std::chrono::milliseconds(300)).empty());

    // After a backend restart only the new engine hears them.
    auto [second_tx, second_rx] = mpsc<EngineCommand>::unbounded();
    set_engine_sender(*state, second_tx.downgrade());
    ASSERT_TRUE(bus.send("PrepareForShutdown", "false"));
    EXPECT_EQ(power_values(second_rx, 1), (std::vector{PowerKind::Cancel}));
    EXPECT_TRUE(power_values(first_rx, 1, std::chrono::milliseconds(300)).empty());
}

}  // namespace
}  // namespace zanur::power_watch

#include "service/power_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "scratch_support.hpp"

extern char** environ;

namespace zanur::service {
namespace {

using namespace std::chrono_literals;

TEST(PowerNotices, ReportsTheFirstQueryOfASeriesAndItsCancellation) {
    std::vector<PowerEvent> seen;
    PowerNotices notices([&](PowerEvent e) { seen.push_back(e); });
    notices.query_end_session(false);
    notices.query_end_session(false);  // announced twice: reported once
    EXPECT_FALSE(notices.end_session(false));
    notices.query_end_session(true);
    notices.suspend();
    EXPECT_TRUE(notices.end_session(true));  // confirmed: hold a moment
    notices.query_end_session(false);        // nothing after a confirmed end
    EXPECT_EQ(seen, (std::vector<PowerEvent>{PowerEvent::shutdown_query, PowerEvent::end_session_cancelled,
                                             PowerEvent::logoff_query, PowerEvent::suspend}));
}

TEST(PowerNotices, CancellationWithoutAQueryAndNoCallback) {
    std::vector<PowerEvent> seen;
    PowerNotices notices([&](PowerEvent e) { seen.push_back(e); });
    EXPECT_FALSE(notices.end_session(false));
    EXPECT_FALSE(notices.end_session(true));
    EXPECT_TRUE(seen.empty());
    PowerNotices silent(nullptr);
    silent.query_end_session(true);
    EXPECT_FALSE(silent.end_session(false));
    silent.suspend();
}

// A private message bus and, on it, a stand-in of logind written on sd-bus directly: it owns the
// login manager's name, hands out "delay" locks (the read end of a pipe) and sends the signals.
class PrivateBus {
public:
    PrivateBus() {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:path=" + (scratch_ / "bus").string(), "--print-address=1"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Other tests of this program block the termination signals; the bus must hear them.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        ok_ = ::posix_spawn(&pid_, args[0].c_str(), &actions, &attr, argv.data(), environ) == 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char buf[512];
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (ok_ && line.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) == 1) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        address_ = line.substr(0, line.find('\n'));
        ok_ = ok_ && !address_.empty();
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }

private:
    svctest::Scratch scratch_;
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string address_;
};

class LoginManagerDouble {
public:
    explicit LoginManagerDouble(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        EXPECT_GE(sd_bus_start(bus_), 0);
        EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                           vtable, this),
                  0);
        EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.login1", 0), 0);
        worker_ = std::thread([this] { serve(); });
    }
    ~LoginManagerDouble() {
        stop_ = true;
        worker_.join();
        sd_bus_flush_close_unref(bus_);
    }
    void signal(const char* name, bool starting) {
        std::lock_guard lock(mutex_);
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", name, "b", starting ? 1 : 0);
        sd_bus_flush(bus_);
    }
    int locks_given() const { return locks_given_.load(); }
    // Whether the watch still holds its latest lock (its pipe still has a reader).
    bool latest_lock_held() {
        std::lock_guard lock(mutex_);
        if (lock_writers_.empty()) return false;
        pollfd p{lock_writers_.back(), POLLOUT, 0};
        ::poll(&p, 1, 0);
        return !(p.revents & POLLERR);
    }

private:
    static int inhibit(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& self = *static_cast<LoginManagerDouble*>(data);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        EXPECT_STREQ(what, "shutdown:sleep");
        EXPECT_STREQ(mode, "delay");
        int fds[2];
        ::pipe2(fds, O_CLOEXEC);
        self.lock_writers_.push_back(fds[1]);
        ++self.locks_given_;
        const int r = sd_bus_reply_method_return(m, "h", fds[0]);
        ::close(fds[0]);
        return r;
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
        SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
        SD_BUS_VTABLE_END,
    };
    void serve() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
            }
            sd_bus_wait(bus_, 20'000);
        }
    }
    sd_bus* bus_ = nullptr;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int> locks_given_{0};
    std::mutex mutex_;
    std::vector<int> lock_writers_;
};

TEST(PowerWatch, LogindSignalsBecomeEventsAndTheDelayLockIsHeldAMoment) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    ::signal(SIGPIPE, SIG_IGN);
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    LoginManagerDouble logind(bus.address());

    std::mutex mutex;
    std::vector<PowerEvent> seen;
    PowerNotices notices([&](PowerEvent e) {
        std::lock_guard lock(mutex);
        seen.push_back(e);
    });
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    PowerWatchOptions options;
    options.bus_address = bus.address();
    options.stop_fd = stop;
    options.hold = 200ms;
    std::thread watch([&] { run_power_watch(notices, options); });
    auto wait_until = [](auto&& condition) {
        for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
        return condition();
    };
    auto events = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };

    ASSERT_TRUE(wait_until([&] { return logind.locks_given() == 1 && logind.latest_lock_held(); }));
    logind.signal("PrepareForSleep", true);
    EXPECT_TRUE(wait_until([&] { return events().size() == 1 && !logind.latest_lock_held(); }));
    logind.signal("PrepareForSleep", false);  // resumed: a new lock
    EXPECT_TRUE(wait_until([&] { return logind.locks_given() == 2 && logind.latest_lock_held(); }));
    logind.signal("PrepareForShutdown", true);
    EXPECT_TRUE(wait_until([&] { return events().size() == 2 && !logind.latest_lock_held(); }));
    logind.signal("PrepareForShutdown", false);  // cancelled
    EXPECT_TRUE(wait_until([&] { return events().size() == 3 && logind.locks_given() == 3; }));

    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), 8);
    watch.join();
    ::close(stop);
    EXPECT_EQ(events(), (std::vector<PowerEvent>{PowerEvent::suspend, PowerEvent::shutdown_query,
                                                 PowerEvent::end_session_cancelled}));
}

}  // namespace
}  // namespace zanur::service

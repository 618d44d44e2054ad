#include "service/dispatcher.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "scratch_support.hpp"
#include "service/launch.hpp"

namespace zanur::service {
namespace {

using namespace std::chrono_literals;
using svctest::Scratch;

class RecordedStatus final : public StatusReporter {
public:
    void report(ServiceState state, std::uint32_t controls) override { seen.emplace_back(state, controls); }
    std::vector<std::pair<ServiceState, std::uint32_t>> seen;
};

TEST(ControlHandler, AnswersEachControl) {
    struct Case {
        std::uint32_t control, event_type, answer;
        bool stop, session;
    };
    const std::vector<Case> cases = {
        {control_stop, 0, 0, true, false},
        {control_shutdown, 0, 0, true, false},
        {control_interrogate, 0, 0, false, false},
        {control_session_change, console_connect, 0, false, true},
        {control_session_change, console_disconnect, 0, false, true},
        {control_session_change, session_logon, 0, false, true},
        {control_session_change, session_logoff, 0, false, true},
        {control_session_change, 3, 0, false, false},  // a remote connection
        {control_session_change, 7, 0, false, false},  // a lock
        {2, 0, call_not_implemented, false, false},     // pause
    };
    for (const auto& c : cases) {
        RecordedStatus status;
        ServiceContext context;
        context.status = &status;
        EXPECT_EQ(control_handler(context, c.control, c.event_type), c.answer) << c.control << "/" << c.event_type;
        EXPECT_EQ(context.events.stop.is_set(), c.stop) << c.control;
        EXPECT_EQ(context.events.session.is_set(), c.session) << c.control << "/" << c.event_type;
        if (c.stop) {
            EXPECT_EQ(status.seen, (decltype(status.seen){{ServiceState::stop_pending, 0}}));
        }
    }
}

// A datagram socket standing for the manager's notification socket.
class NotifyListener {
public:
    explicit NotifyListener(const std::filesystem::path& path) : path_(path) {
        fd_ = FileHandle(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    // The next message, or empty after `limit`.
    std::string next(std::chrono::milliseconds limit = 10s) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
        char buf[512];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

private:
    std::filesystem::path path_;
    FileHandle fd_;
};

class DispatcherConsole final : public SessionSource {
public:
    std::optional<ConsoleSession> console_session() override { return ConsoleSession{"2", 1000, "alice", "", true}; }
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        svctest::make_dir(scratch / "seats", 0755);
        write_seat("2");
        svctest::write_file(scratch / "host.sh",
                            "#!/bin/sh\necho $$ >> \"" + (scratch / "pids").string() + "\"\nexec sleep 60\n", 0755);
        context.child = ChildProgram{scratch / "host.sh", {}};
        context.status = &status;
        context.supervisor.clock = &clock;
        context.supervisor.log = [](std::string_view) {};
        context.supervisor.launch = [this](const ChildProgram& host) { return launch_host_in_console_session(host, sessions); };
    }
    // As logind does: a new file renamed over the old one.
    void write_seat(const std::string& active) {
        svctest::write_file(scratch / "seats" / ".seat0", "ACTIVE=" + active + "\nACTIVE_UID=1000\n");
        std::filesystem::rename(scratch / "seats" / ".seat0", scratch / "seats" / "seat0");
    }
    std::vector<pid_t> host_pids() {
        std::vector<pid_t> out;
        std::istringstream in(svctest::read_file(scratch / "pids"));
        for (pid_t p; in >> p;) out.push_back(p);
        return out;
    }
    void wait_for_hosts(std::size_t n) {
        for (int i = 0; i < 1000 && host_pids().size() < n; ++i) std::this_thread::sleep_for(10ms);
    }

    Scratch scratch;
    NotifyListener manager{scratch / "notify"};
    NotifySocketStatus status{(scratch / "notify").string()};
    DispatcherConsole sessions;
    SystemWaitClock clock;
    ServiceContext context;
};

TEST_F(Dispatcher, ReportsItsStatesRestartsOnConsoleChangeAndStopsOnRequest) {
    FileHandle stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int stop_fd = stop.get();
    DispatcherSources sources;
    sources.stop_requests = std::move(stop);
    sources.stop_requests_are_signals = false;
    sources.seats_dir = scratch / "seats";
    std::optional<Outcome<>> result;
    std::thread service([&] { result.emplace(run_dispatcher(context, std::move(sources))); });

    EXPECT_EQ(manager.next(), "STATUS=démarrage");
    EXPECT_EQ(manager.next(), "READY=1\nSTATUS=hôte surveillé");
    wait_for_hosts(1);
    write_seat("2");  // rewritten without a change: no restart
    write_seat("5");  // another session at the console
    wait_for_hosts(2);
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    service.join();

    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(manager.next(), "STOPPING=1\nSTATUS=arrêt");
    EXPECT_EQ(manager.next(), "STATUS=arrêté");
    const auto pids = host_pids();
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(Dispatcher, TerminationSignalStopsTheService) {
    auto signals = stop_signals();
    ASSERT_TRUE(signals.ok()) << error_text(signals);
    DispatcherSources sources;
    sources.stop_requests = std::move(signals.value());
    sources.seats_dir = scratch / "seats";
    std::thread killer([this] {
        wait_for_hosts(1);
        ::kill(::getpid(), SIGTERM);
    });
    auto r = run_dispatcher(context, std::move(sources));
    killer.join();
    EXPECT_TRUE(r.ok());
    const auto pids = host_pids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_NE(::kill(pids[0], 0), 0);
}

}  // namespace
}  // namespace zanur::service

#include "service/dispatcher.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace zanur::service {

namespace {

std::string active_session(const std::filesystem::path& seats_dir) {
    std::ifstream in(seats_dir / "seat0");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("ACTIVE=", 0) == 0) return line.substr(7);
    return {};
}

void drain(int fd) {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

void NotifySocketStatus::report(ServiceState state, std::uint32_t) {
    const char* message = "";
    switch (state) {
        case ServiceState::start_pending: message = "STATUS=démarrage"; break;
        case ServiceState::running: message = "READY=1\nSTATUS=hôte surveillé"; break;
        case ServiceState::stop_pending: message = "STOPPING=1\nSTATUS=arrêt"; break;
        case ServiceState::stopped: message = "STATUS=arrêté"; break;
    }
    if (socket_path_.empty() || socket_path_.size() >= sizeof(sockaddr_un::sun_path)) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path_.data(), socket_path_.size());
    if (socket_path_[0] == '@') addr.sun_path[0] = '\0';
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path_.size());
    FileHandle fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return;
    (void)::sendto(fd.get(), message, std::strlen(message), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
}

Outcome<FileHandle> stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (const int e = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0) return fail("sigprocmask : " + io_error_text(e));
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return fail("signalfd : " + io_error_text(errno));
    return FileHandle(fd);
}

Outcome<> run_dispatcher(ServiceContext& context, DispatcherSources sources) {
    FileHandle watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.valid())
        (void)::inotify_add_watch(watch.get(), sources.seats_dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE);
    std::string console = active_session(sources.seats_dir);
    Event finished(Event::Reset::manual);
    if (!finished.valid()) return fail("eventfd : " + io_error_text(errno));

    std::jthread service_thread([&context, &finished] {
        service_main(context);
        finished.set();
    });
    for (;;) {
        pollfd fds[3] = {{finished.fd(), POLLIN, 0}, {sources.stop_requests.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            // Without its wait the handler cannot hear the manager: stop rather than run unheard.
            control_handler(context, control_stop, 0);
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents) {
            if (sources.stop_requests_are_signals) {
                signalfd_siginfo info{};
                while (::read(sources.stop_requests.get(), &info, sizeof info) == sizeof info) {
                }
            } else {
                drain(sources.stop_requests.get());
            }
            control_handler(context, control_stop, 0);
        }
        if (fds[2].revents) {
            drain(watch.get());
            std::string now = active_session(sources.seats_dir);
            if (now != console) {
                console = now;
                control_handler(context, control_session_change, now.empty() ? console_disconnect : console_connect);
            }
        }
    }
    return {};
}

}  // namespace zanur::service

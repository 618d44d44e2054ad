#include "service/power_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "service/file_handle.hpp"

namespace zanur::service {

namespace {

constexpr const char* login_service = "org.freedesktop.login1";
constexpr const char* login_path = "/org/freedesktop/login1";
constexpr const char* login_manager = "org.freedesktop.login1.Manager";

struct Watch {
    PowerNotices& notices;
    sd_bus* bus = nullptr;
    std::chrono::milliseconds hold;
    const std::string& session_id;
    FileHandle lock;

    void take_lock() {
        if (lock.valid()) return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, login_service, login_path, login_manager, "Inhibit", &error, &reply, "ssss",
                               "shutdown:sleep", "Zanur", "prévenir le technicien", "delay") >= 0) {
            int fd = -1;
            if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) lock = FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    void hold_then_release() {
        std::this_thread::sleep_for(hold);
        lock.reset();
    }
};

int on_shutdown(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& w = *static_cast<Watch*>(data);
    int starting = 0;
    if (sd_bus_message_read(m, "b", &starting) < 0) return 0;
    if (starting) {
        // logind announces a shutdown once it is decided: the query and its confirmation at once.
        w.notices.query_end_session(false);
        if (w.notices.end_session(true)) w.hold_then_release();
        w.lock.reset();
    } else {
        w.notices.end_session(false);
        w.take_lock();
    }
    return 0;
}

int on_sleep(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& w = *static_cast<Watch*>(data);
    int starting = 0;
    if (sd_bus_message_read(m, "b", &starting) < 0) return 0;
    if (starting) {
        w.notices.suspend();
        w.hold_then_release();
    } else {
        w.take_lock();
    }
    return 0;
}

// The end of the watched login session is a log-off, announced once it is under way.
int on_session_removed(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& w = *static_cast<Watch*>(data);
    const char* id = nullptr;
    const char* path = nullptr;
    if (w.session_id.empty() || sd_bus_message_read(m, "so", &id, &path) < 0 || !id || w.session_id != id) return 0;
    w.notices.query_end_session(true);
    if (w.notices.end_session(true)) w.hold_then_release();
    return 0;
}

// Where sd-bus finds the system bus: the address the environment names, else its socket. A
// machine without one (a container, a test bed) has no logind to hear from either.
bool system_bus_present() {
    return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr || ::access("/run/dbus/system_bus_socket", F_OK) == 0;
}

int open_bus(const std::string& address, sd_bus** bus) {
    // Asked before any sd-bus call: the program opens libsystemd at its first call, and an idle
    // console without a system bus then never loads it (nor the compression and cryptography
    // libraries it brings).
    if (address.empty() && !system_bus_present()) return -ENOENT;
    if (address.empty()) return sd_bus_open_system(bus);
    int r = sd_bus_new(bus);
    if (r < 0) return r;
    if ((r = sd_bus_set_address(*bus, address.c_str())) < 0 || (r = sd_bus_set_bus_client(*bus, 1)) < 0 ||
        (r = sd_bus_start(*bus)) < 0) {
        *bus = sd_bus_unref(*bus);
        return r;
    }
    return 0;
}

}  // namespace

void run_power_watch(PowerNotices& notices, const PowerWatchOptions& options) {
    sd_bus* bus = nullptr;
    if (open_bus(options.bus_address, &bus) < 0) return;
    Watch watch{notices, bus, options.hold, options.session_id, {}};
    if (sd_bus_match_signal(bus, nullptr, login_service, login_path, login_manager, "PrepareForShutdown", on_shutdown,
                            &watch) < 0 ||
        sd_bus_match_signal(bus, nullptr, login_service, login_path, login_manager, "PrepareForSleep", on_sleep, &watch) <
            0 ||
        sd_bus_match_signal(bus, nullptr, login_service, login_path, login_manager, "SessionRemoved",
                            on_session_removed, &watch) < 0) {
        sd_bus_flush_close_unref(bus);
        return;
    }
    watch.take_lock();
    if (options.on_ready) options.on_ready();
    for (;;) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) break;
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {options.stop_fd, POLLIN, 0}};
        std::uint64_t usec = 0;
        int timeout = -1;
        if (sd_bus_get_timeout(bus, &usec) > 0 && usec != UINT64_MAX) timeout = 100;
        if (::poll(fds, options.stop_fd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) break;
        if (options.stop_fd >= 0 && (fds[1].revents & POLLIN)) break;
    }
    watch.lock.reset();
    sd_bus_flush_close_unref(bus);
}

}  // namespace zanur::service

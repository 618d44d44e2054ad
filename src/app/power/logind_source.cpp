#include "app/power/logind_source.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace zanur::power_watch {

namespace {

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

struct Watch {
    const CallbackSlot* slot;
    const LogindOptions* options;
};

Bus open_bus(const LogindOptions& options) {
    sd_bus* bus = nullptr;
    if (!options.bus_address) {
        if (sd_bus_open_system(&bus) < 0) return nullptr;
        return Bus(bus);
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    Bus owned(bus);
    if (sd_bus_set_address(bus, options.bus_address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

// One announcement of logind's manager object.
int on_signal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const auto& watch = *static_cast<const Watch*>(userdata);
    const char* member = sd_bus_message_get_member(message);
    if (!member) return 0;
    if (std::strcmp(member, "PrepareForShutdown") == 0 || std::strcmp(member, "PrepareForSleep") == 0) {
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
        if (std::strcmp(member, "PrepareForSleep") == 0) {
            if (starting) watch.slot->report(PowerEvent::Suspend);  // the resume is not announced
        } else {
            watch.slot->report(starting ? PowerEvent::ShutdownQuery : PowerEvent::EndSessionCancelled);
        }
    } else if (std::strcmp(member, "SessionRemoved") == 0 && watch.options->session_id) {
        const char* id = nullptr;
        const char* path = nullptr;
        if (sd_bus_message_read(message, "so", &id, &path) < 0 || !id) return 0;
        if (*watch.options->session_id == id) watch.slot->report(PowerEvent::LogoffQuery);
    }
    return 0;
}

}  // namespace

void run_logind_source(const CallbackSlot& slot, const LogindOptions& options) {
    Bus bus = open_bus(options);
    if (!bus) return;
    Watch watch{&slot, &options};
    // The bus delivers only what logind's own name sends; anyone else's signals never match.
    if (sd_bus_match_signal(bus.get(), nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", nullptr, on_signal, &watch) < 0)
        return;
    if (options.on_ready) options.on_ready();
    for (;;) {
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) return;
        if (r > 0) continue;
        if (sd_bus_wait(bus.get(), UINT64_MAX) < 0) return;
    }
}

}  // namespace zanur::power_watch

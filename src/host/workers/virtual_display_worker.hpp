// The virtual-display worker ("zanur-vdisplay"): adds and removes virtual screens through the
// platform's driver for controller sessions (at most 4, one that sets the physical screens
// aside), answers each request with the current list, publishes the list, tells the capture
// when the screens change and reports every event as a text for the audit log. A crash
// record lists the driver handles it holds, so that the next start removes what a crashed
// process left.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/blocking_channel.hpp"
#include "common/watch.hpp"
#include "host/workers/requests.hpp"
#include "host/workers/state_persistence.hpp"
#include "host/workers/worker_thread.hpp"
#include "platform/display/virtual_display.hpp"

namespace zanur::host::workers {

struct VirtualDisplayHooks {
    std::function<void(std::optional<std::uint64_t> session, std::string text)> notice;
    std::function<void()> screens_changed;
};

struct VirtualDisplayEntry {
    std::uint64_t session = 0;
    std::uint32_t handle = 0;  // the driver's
    std::uint32_t id = 0;      // ours, never 0
    std::uint32_t width = 0, height = 0, refresh = 0;
    bool replace = false;
    bool automatic = false;
};

// What a crash record says: the handles to remove, the writer and whether the physical
// screens were set aside. A malformed record reads as no handle of process 0.
struct CrashRecord {
    std::vector<std::uint32_t> handles;
    std::uint32_t pid = 0;
    bool replace = false;
};
CrashRecord parse_crash_record(std::string_view text);
// {"handles":[..],"pid":N,"replace":B,"v":1}
std::string format_crash_record(const CrashRecord& record);

// Whether the record's writer still runs (another process than this one).
using ProcessAlive = std::function<bool(std::uint32_t pid)>;
bool process_alive(std::uint32_t pid);

// Removes the screens a crashed process left and clears its record; a record whose writer
// still runs is left alone.
void catch_up(zanur::display::VirtualDisplayControl& control, StatePersistence& persistence,
              const VirtualDisplayHooks& hooks, const ProcessAlive& alive = process_alive);

// The worker's state and its handling of one message, owned by the worker thread.
class VirtualDisplayState {
public:
    VirtualDisplayState(std::unique_ptr<zanur::display::VirtualDisplayControl> control,
                        std::unique_ptr<StatePersistence> persistence, VirtualDisplayHooks hooks,
                        watch<VirtualDisplays>::Sender displays, std::uint32_t own_pid);
    // False on the stop message.
    bool handle(VirtualDisplayMessage message);
    // Removes every screen still held, session by session ("arrêt de l'hôte").
    void drain();

    VirtualDisplays list() const;
    const std::vector<VirtualDisplayEntry>& entries() const { return entries_; }
    void set_next_id(std::uint32_t id) { next_id_ = id; }

private:
    vexo::messages::display_msg::VdisplayResult add(std::uint64_t session, std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t refresh, bool replace, bool automatic);
    bool remove_ids(const std::vector<std::uint32_t>& ids, const char* reason);
    std::vector<std::uint32_t> ids_of(std::uint64_t session, std::optional<std::uint32_t> only) const;
    void write_state();
    void on_request(VdisplayWorkerRequest& r);
    void on_ensure(EnsureScreen& e);

    std::unique_ptr<zanur::display::VirtualDisplayControl> control_;
    std::unique_ptr<StatePersistence> persistence_;
    VirtualDisplayHooks hooks_;
    watch<VirtualDisplays>::Sender displays_;
    std::uint32_t own_pid_;
    std::vector<VirtualDisplayEntry> entries_;
    std::set<std::uint32_t> failed_handles_;
    bool physical_set_aside_ = false;
    std::uint32_t next_id_ = 1;
};

// The thread body: one message at a time until the stop message or a closed channel, then drain.
void run_virtual_display_worker(VirtualDisplayState& state, blocking_channel<VirtualDisplayMessage>::Receiver requests);

struct VirtualDisplayWorker : WorkerThread<VirtualDisplayMessage> {
    VirtualDisplayWorker(blocking_channel<VirtualDisplayMessage>::Sender r, watch<VirtualDisplays>::Receiver d)
        : WorkerThread(std::move(r)), displays(std::move(d)) {}
    watch<VirtualDisplays>::Receiver displays;
};

// Probes the driver (none when it does not answer), catches up on a crash record, starts the
// thread (none when the system refuses it).
std::optional<VirtualDisplayWorker> start_virtual_display_worker(
    std::unique_ptr<zanur::display::VirtualDisplayControl> control, std::unique_ptr<StatePersistence> persistence,
    VirtualDisplayHooks hooks);


}  // namespace zanur::host::workers

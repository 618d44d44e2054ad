// The display-mode worker ("zanur-display"): changes one screen's resolution for one
// controller session at a time and puts the stored modes back when that session restores,
// asks for another screen, ends or is gone, and at shutdown. A mode chosen on the host itself
// keeps controllers out ("busy"); a controller's change is shown to the engine by a flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "common/blocking_channel.hpp"
#include "host/workers/requests.hpp"
#include "host/workers/worker_thread.hpp"
#include "platform/display/modes.hpp"

namespace zanur::host::workers {

struct DisplayModeFlags {
    std::shared_ptr<std::atomic<bool>> local_mode_active;        // read here
    std::shared_ptr<std::atomic<bool>> controller_mode_changed;  // written here
};

class DisplayModeState {
public:
    DisplayModeState(std::unique_ptr<zanur::display::DisplayModeControl> control, DisplayModeFlags flags);
    // Queues a message; false on the stop message.
    bool accept(DisplayModeMessage message);
    bool has_jobs() const { return !jobs_.empty(); }
    // Serves the oldest job; false when there was none.
    bool run_next_job();
    // Puts the stored modes back when a controller's mode is in force.
    void finish();
    std::optional<std::uint64_t> changed_by() const { return changed_by_; }

private:
    enum class JobKind : std::uint8_t { Serve, Ended };
    struct Job {
        JobKind kind;
        std::uint64_t session;
    };
    void restore();
    void serve(DisplayWorkerRequest& request);

    std::unique_ptr<zanur::display::DisplayModeControl> control_;
    DisplayModeFlags flags_;
    std::optional<std::uint64_t> changed_by_;
    std::set<std::uint32_t> changed_screens_;
    std::map<std::uint64_t, DisplayWorkerRequest> pending_;
    std::deque<Job> jobs_;
};

// The thread body: until the stop message, or a closed channel once every job is served.
void run_display_mode_worker(DisplayModeState& state, blocking_channel<DisplayModeMessage>::Receiver requests);

using DisplayModeWorker = WorkerThread<DisplayModeMessage>;

// None when screen 0 lists no mode or the system refuses the thread.
std::optional<DisplayModeWorker> start_display_mode_worker(std::unique_ptr<zanur::display::DisplayModeControl> control,
                                                           DisplayModeFlags flags);

}  // namespace zanur::host::workers

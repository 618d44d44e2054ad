#include "platform/x11/machine.hpp"
#include "platform/x11/connection.hpp"

#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/thread_name.hpp"

namespace zanur::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How often the server is asked; between two answers the idle time is extrapolated.
constexpr std::chrono::milliseconds SAMPLE_EVERY{50};

// The screen-saver extension keeps the server's time since the last keyboard or mouse input.
// Asking means a round trip to the server, which can take long while the server is busy (a
// whole-screen read, a large drawing): the question is asked on a thread of the probe's own, so
// that the caller, the host's runtime, never waits on the server.
class IdleProbe final : public input::IdleProbe {
public:
    explicit IdleProbe(std::unique_ptr<Connection> c) : c_(std::move(c)) {
        int event_base = 0, error_base = 0;
        if (!XScreenSaverQueryExtension(c_->display(), &event_base, &error_base)) return;
        info_ = XScreenSaverAllocInfo();
        if (!info_) return;
        sample();  // a first answer before anyone asks
        sampler_ = start_named_thread("zanur-idle", [this](std::stop_token stop) { run(stop); });
    }
    ~IdleProbe() override {
        if (sampler_.joinable()) {
            sampler_.request_stop();
            sampler_.join();
        }
        if (info_) XFree(info_);
    }

    // The last answer plus the time since it came: without new input the idle time grows with
    // the clock, so the instant of the last input it points at stays the same.
    std::optional<input::IdleTime> idle_time() override {
        std::lock_guard g(lock_);
        if (!last_) return std::nullopt;
        const auto since = std::chrono::duration_cast<input::IdleTime>(Clock::now() - last_->at);
        return last_->idle + since;
    }

private:
    struct Answer {
        Clock::time_point at;
        input::IdleTime idle;
    };

    void run(std::stop_token stop) {
        for (;;) {
            {
                std::unique_lock g(lock_);
                // Wakes early only to stop.
                wake_.wait_for(g, stop, SAMPLE_EVERY, [] { return false; });
            }
            if (stop.stop_requested()) return;
            sample();
        }
    }

    // Asks the server; a failed question leaves no answer (the desktop cannot tell).
    void sample() {
        std::optional<Answer> answer;
        {
            ErrorTrap trap(c_->display());
            const auto at = Clock::now();
            if (XScreenSaverQueryInfo(c_->display(), c_->root(), info_) && !trap.failed_after_reply())
                answer = Answer{at, input::IdleTime(static_cast<std::int64_t>(info_->idle))};
        }
        std::lock_guard g(lock_);
        last_ = answer;
    }

    std::unique_ptr<Connection> c_;
    XScreenSaverInfo* info_ = nullptr;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::optional<Answer> last_;
    std::jthread sampler_;
};

}  // namespace

std::unique_ptr<input::IdleProbe> new_idle_probe(const platform::BackendOptions& options) {
    auto c = Connection::open(options.display);
    if (!c) return nullptr;
    return std::make_unique<IdleProbe>(std::move(c));
}

}  // namespace zanur::x11

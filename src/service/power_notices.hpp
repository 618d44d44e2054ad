// Which of the system's end-of-session and sleep notices reach the host: the first shutdown or
// log-off query of a series (until a cancellation), the cancellation that follows a reported
// query, and the start of a suspend.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace zanur::service {

enum class PowerEvent : std::uint8_t { shutdown_query = 0, logoff_query = 1, end_session_cancelled = 2, suspend = 3 };

using PowerCallback = std::function<void(PowerEvent)>;

class PowerNotices {
public:
    // `callback` may be empty: the notices are then answered and nothing is reported.
    explicit PowerNotices(PowerCallback callback) : callback_(std::move(callback)) {}

    // The session is about to end (log-off or shutdown); never refused.
    void query_end_session(bool logoff);
    // The end was confirmed (`ending`) or cancelled. True when the caller should hold the end
    // a moment (500 ms) so that the host can warn its technician.
    bool end_session(bool ending);
    void suspend();

private:
    PowerCallback callback_;
    std::atomic<bool> end_session_pending_{false};
};

}  // namespace zanur::service

// Byte rate over a sliding time window, for the session's own send rate.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace zanur::ratectl {

class RateWindow {
public:
    // `window` in microseconds, given by the owner.
    explicit RateWindow(std::int64_t window) : window_(window) {}

    void push(std::uint64_t value, std::int64_t now);
    std::uint64_t sum(std::int64_t now);
    // Bytes per second over the window; a young window counts at least 100 ms so that one
    // burst does not read as a huge rate.
    std::optional<double> rate(std::int64_t now);

    std::int64_t window() const { return window_; }

private:
    struct Entry {
        std::int64_t time;
        std::uint64_t value;
    };
    void expire(std::int64_t now);

    std::deque<Entry> entries_;
    std::int64_t window_;
};

}  // namespace zanur::ratectl

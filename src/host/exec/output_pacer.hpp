// The output pacing of one session's commands: a token bucket that holds all of their output
// (every command, both streams) to a steady rate after an initial burst.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zanur::host::exec {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr double output_rate_bytes_per_s = 2'097'152.0;
inline constexpr double output_burst_bytes = 65'536.0;

class OutputPacer {
public:
    explicit OutputPacer(Instant now, double rate = output_rate_bytes_per_s, double capacity = output_burst_bytes);

    // Reserves `n` bytes at `now`: how long to wait before sending them (zero while the
    // bucket has enough). The balance may go negative; later reservations wait for it.
    std::chrono::nanoseconds reserve(std::size_t n, Instant now);

private:
    std::mutex mutex_;
    double tokens_;
    Instant last_;
    double rate_;
    double capacity_;
};

// What a command's two output pumps and its supervisor share.
struct OutputState {
    explicit OutputState(std::shared_ptr<OutputPacer> p) : pacer(std::move(p)) {}
    std::shared_ptr<OutputPacer> pacer;
    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> truncated{false};
    std::atomic<bool> progress{false};
};

// Takes a share of a command's output budget for `read` bytes: how many may be sent. Safe for
// both pumps at once: together they never accept more than `budget`.
std::size_t take_budget(std::atomic<std::uint64_t>& sent, std::size_t read, std::uint64_t budget);

}  // namespace zanur::host::exec

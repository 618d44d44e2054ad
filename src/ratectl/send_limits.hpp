// Small pieces around the rate governor on the send path: a hysteresis switch, a send-queue
// flush limiter, a frame-burst bucket and a few pure helpers. Times are microseconds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanur::ratectl {

// Two states with separate enter and leave thresholds, a minimum time between switches, and
// a quiet hold after which a switch with no samples turns off.
class HysteresisSwitch {
public:
    HysteresisSwitch(std::int64_t enter, std::int64_t leave, std::int64_t min_interval, std::int64_t quiet_hold)
        : enter_(enter), leave_(leave), min_interval_(min_interval), quiet_hold_(quiet_hold) {}

    // True when the switch flipped.
    bool feed(std::int64_t now, bool sample_present, std::int64_t value, bool may_enter);
    bool on() const { return on_; }

private:
    std::optional<std::int64_t> last_switch_;
    std::optional<std::int64_t> quiet_since_;
    std::int64_t enter_;
    std::int64_t leave_;
    std::int64_t min_interval_;
    std::int64_t quiet_hold_;
    bool on_ = false;
};

struct FlushWindow {
    bool inside = false;
    std::optional<std::int64_t> end;  // unset before the first flush with back-off
};

// Decides when a send queue that cannot drain should be dropped, backing off exponentially
// when flushes follow each other.
class FlushLimiter {
public:
    FlushLimiter(std::int64_t max_age, std::int64_t base_backoff, std::int64_t max_backoff,
                 std::int64_t max_queued_bytes, std::int64_t window_length)
        : max_age_(max_age), base_backoff_(base_backoff), max_backoff_(max_backoff),
          max_queued_bytes_(max_queued_bytes), window_length_(window_length), backoff_(base_backoff) {}

    bool should_flush(std::int64_t now, bool queue_not_empty, std::int64_t oldest_queued, std::int64_t queued_bytes,
                      bool drain_known, std::int64_t drain_time, bool key_frame_pending) const;
    void note_flush(std::int64_t now, bool with_backoff);
    FlushWindow in_window(std::int64_t now) const;
    // After a flush, keeps the bitrate at most half the reference until the window closes.
    std::int64_t cap_in_window(std::int64_t now, std::int64_t rate, bool active, double reference,
                               std::int64_t floor) const;

    std::int64_t backoff() const { return backoff_; }

private:
    std::optional<std::int64_t> last_flush_;
    std::optional<std::int64_t> window_start_;
    std::int64_t max_age_;
    std::int64_t base_backoff_;
    std::int64_t max_backoff_;
    std::int64_t max_queued_bytes_;
    std::int64_t window_length_;
    std::int64_t backoff_;
};

// Up to 8 frames may follow each other quickly after a large change of the screen.
class FrameBurstBucket {
public:
    bool refill(std::uint64_t changed_area, std::uint64_t screen_area);
    // Counts one frame sent from the bucket; without it the bucket would never run dry.
    void take();
    std::uint32_t available() const;

private:
    std::uint32_t tokens_ = 0;
    std::uint32_t used_ = 0;
    bool started_ = false;
};

// Whether one more encode of an unchanged picture is worth it, from the quality samples of
// the previous ones.
bool keep_refining(std::uint32_t count, std::span<const std::optional<double>> samples, std::uint32_t limit);

// The encoder's two rates for `n` units of a rate, each at least the floor.
std::pair<std::int64_t, std::int64_t> rate_pair(std::int64_t rate, std::int64_t floor, std::uint32_t n);

// One limit from one value per viewer: the largest, but no more than twice the smallest positive one.
std::optional<std::int64_t> combined_limit(std::span<const std::int64_t> values);

// Sorts `values` ascending in place and returns its 95th percentile.
std::optional<double> percentile_95(std::vector<double>& values);

// True when `key` is present with a value above `number`.
bool holds_greater(const std::map<std::string, std::uint64_t, std::less<>>& map, std::string_view key,
                   std::uint64_t number);

}  // namespace zanur::ratectl

// The rate governor: turns each frame acknowledgement into a target bitrate, a frame-rate
// rung, a JPEG quality level and a pressure flag for one controller connection.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ratectl/link_estimator.hpp"
#include "ratectl/quality_mode.hpp"

namespace zanur::ratectl {

// A frame-rate step: frames per second and the widest frame allowed at that rate.
struct Rung {
    std::uint32_t width_limit = 65'536;  // 65,536 means no limit
    std::uint32_t fps = 30;
};

// The pixel load of a rung: frames per second times the square of its width limit capped at `cap`.
double rung_load(std::uint32_t width_limit, std::uint32_t fps, std::uint32_t cap);
// rung_load of each (width limit, frames per second) pair.
std::vector<double> rung_loads(std::span<const std::pair<std::uint32_t, std::uint32_t>> rungs, std::uint32_t cap);

// Given once, when the connection's sender starts.
struct GovernorConfig {
    std::optional<std::int64_t> max_bitrate;    // else step 0 of the kind's ladder
    std::optional<std::int64_t> start_bitrate;  // else the ladder at the start rung
    std::uint64_t start_rung = 0;
    std::int64_t base_hold = 3'000'000;
    std::int64_t change_hold = 1'500'000;
    bool video = false;
};

// The session's own measurements, given with every update.
struct GovernorInput {
    bool rate_valid = false;
    double send_rate = 0;          // bit/s actually sent recently
    std::int64_t drain_time = 0;   // µs to send what waits in the send queue
    std::uint32_t frame_width = 0; // 0 counts as 65,536
    bool busy = false;             // more than 500,000 bytes left within the send-rate window
    // The acknowledgement is of a probe: data sent at a modest, fixed pace over a link that had
    // nothing else in flight. Without pressure it shows the path carries what it delivered.
    bool idle_probe = false;
};

// What a quality level means for tiles.
struct TileQuality {
    bool allow_16bit = false;
    std::uint8_t jpeg_quality = 80;
};

TileQuality quality_for_level(std::uint64_t level);

class RateGovernor {
public:
    RateGovernor();

    void configure(LadderKind kind, const GovernorConfig& config);

    // Written by the session before every update.
    void set_session_cap(std::optional<std::int64_t> cap) { session_cap_ = cap; }
    // Also brings the target down to the new maximum.
    void set_maximum_bitrate(std::int64_t max_bitrate);
    void set_video(bool video) { video_ = video; }
    void set_levels_enabled(bool enabled) { levels_enabled_ = enabled; }
    void set_top_rung_allowed(bool allowed) { top_rung_allowed_ = allowed; }

    // Runs on every frame acknowledgement; true when the rung, the level or the output
    // bitrate (by more than 5 %) changed since it was last reported.
    bool update(std::int64_t now, const LinkEstimator& est, const GovernorInput& in);

    double target() const { return target_; }
    // The bitrate to give the encoder: the target, less the measured overshoot in video mode.
    std::int64_t output() const;
    std::uint64_t rung() const { return rung_; }
    std::uint64_t level() const { return level_; }
    bool pressure() const { return pressure_; }
    TileQuality quality() const { return quality_for_level(level_); }
    // The rung list of the active mode and its current entry.
    std::span<const Rung> rungs() const;
    Rung active_rung() const { return rungs()[rung_]; }

    // The rung a budget allows, searched from one below the current rung.
    std::uint64_t rung_for_budget(bool rate_valid, double send_rate, bool has_base, double budget,
                                  std::uint32_t frame_width) const;
    // Moves down to rung `r` (limited to the last one) when it is below the current rung.
    void lower_rung_to(std::uint64_t r, std::int64_t now);

    std::int64_t hold() const { return hold_; }
    // When the last update ran and when it last lowered the bitrate (µs).
    std::optional<std::int64_t> last_update_time() const { return last_update_; }
    std::optional<std::int64_t> last_decrease_time() const { return last_decrease_; }
    std::int64_t maximum_bitrate() const { return max_bitrate_; }
    std::int64_t minimum_bitrate() const { return min_bitrate_; }
    std::optional<double> estimate() const { return estimate_; }
    double overshoot_ratio() const { return overshoot_ratio_; }
    bool step_down_flag() const { return step_down_flag_; }
    std::int64_t last_reported() const { return last_reported_; }
    std::span<const std::int64_t> thresholds() const { return thresholds_; }

private:
    struct NoConfigure {};
    // What one update works from, read once at its start.
    struct Tick;
    // The verdicts that put the link under pressure.
    struct Signals {
        bool plateau = false;
        bool overload = false;
        bool congested = false;
    };

    explicit RateGovernor(NoConfigure) {}
    std::uint64_t last_index() const { return rungs().size() - 1; }
    double load(std::uint64_t i, std::uint32_t frame_width) const;
    void double_hold(std::int64_t now);
    void double_hold_for_rung(std::int64_t now);
    void raise_rung(std::uint64_t r, std::int64_t now);
    void raise_level_to(std::uint64_t l, std::int64_t now);

    // The steps of an update, in their order.
    Tick begin_update(std::int64_t now, const LinkEstimator& est, const GovernorInput& in);
    bool detect_plateau(const Tick& t);
    Signals video_signals(const Tick& t, bool plateau);
    bool delay_spike(std::int64_t now, std::int64_t delay, std::optional<std::int64_t> min_rtt);
    bool detect_overload(const Tick& t, std::optional<std::int64_t> delivered);
    bool sender_fills_queue(const Tick& t, std::optional<std::int64_t> delivered);
    Signals tile_signals(const Tick& t, bool plateau);
    void grow(const Tick& t);
    void back_off(const Tick& t, const Signals& s);
    void undo_probation(std::int64_t now);
    std::optional<double> base_to_decrease_from(const Tick& t, const Signals& s) const;
    void decrease(const Tick& t, const Signals& s, std::optional<double> base, std::int64_t under_pressure);
    void step_down(const Tick& t, std::optional<double> base, std::int64_t under_pressure);
    void coarsen_tiles(const Tick& t, std::optional<double> base, double budget);
    void clamp_target();
    std::int64_t settle_tiles(const Tick& t);
    void recover_level(const Tick& t);
    void recover_rung(const Tick& t);
    std::optional<std::uint64_t> measured_climb(const Tick& t);
    std::int64_t settle_video(const Tick& t);
    void follow_thresholds_down(std::int64_t now);
    void follow_thresholds_up(std::int64_t now);
    void cap_target_by_rung();
    std::int64_t video_output() const;
    bool report(std::int64_t output, std::uint64_t rung_on_entry, std::uint64_t level_on_entry);

    std::optional<std::int64_t> session_cap_;
    std::optional<std::int64_t> last_update_, pressure_since_, calm_since_, last_decrease_,
        step_down_pending_since_, step_up_pending_since_, plateau_since_, overload_since_, trigger_since_,
        last_change_, last_upgrade_;
    std::optional<std::int64_t> rung_probation_;
    std::optional<std::int64_t> level_probation_;
    std::optional<double> estimate_;
    std::optional<double> delivery_peak_;
    std::optional<double> last_output_;
    std::vector<Rung> tile_rungs_, video_rungs_;
    std::vector<std::int64_t> thresholds_;
    std::deque<TimedValue> delay_history_;
    std::uint64_t level_ = 0;
    std::uint64_t rung_ = 0;
    std::int64_t min_bitrate_ = 100'000;
    std::int64_t base_hold_ = 3'000'000;
    std::int64_t change_hold_ = 1'500'000;
    std::int64_t max_bitrate_ = 0;
    double target_ = 0;
    std::int64_t last_reported_ = 0;
    std::int64_t hold_ = 3'000'000;
    double overshoot_ratio_ = 1.0;
    bool video_ = false;
    bool levels_enabled_ = false;
    bool top_rung_allowed_ = true;
    bool step_down_flag_ = false;
    bool latched_pressure_ = false;
    bool pressure_ = false;
};

}  // namespace zanur::ratectl

#include "ratectl/rate_governor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/saturating.hpp"
#include "ratectl/governor_steps.hpp"
#include "ratectl/float_round.hpp"
#include "ratectl/micros.hpp"

namespace zanur::ratectl {
namespace {

constexpr std::int64_t kMaxHold = 60'000'000;
constexpr std::int64_t kRecentUpgrade = 14'999'999;  // a downgrade this soon after an upgrade backs off
constexpr std::int64_t kDelayHistory = 2'000'000;
constexpr std::uint64_t kMaxLevel = 4;

std::vector<Rung> rungs_of(std::initializer_list<std::uint32_t> fps) {
    std::vector<Rung> out;
    for (auto f : fps) out.push_back(Rung{65'536, f});
    return out;
}

std::optional<std::int64_t> later_of(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

}  // namespace

TileQuality quality_for_level(std::uint64_t level) {
    switch (level) {
    case 0: return {false, 80};
    case 1: return {false, 65};
    case 2: return {false, 50};
    case 3: return {false, 40};
    default: return {true, 40};
    }
}

RateGovernor::RateGovernor() { configure(LadderKind::Standard, GovernorConfig{}); }

void RateGovernor::configure(LadderKind kind, const GovernorConfig& config) {
    *this = RateGovernor(NoConfigure{});
    if (kind == LadderKind::Standard) {
        tile_rungs_ = rungs_of({30, 20, 15, 12, 8, 6, 4, 3, 2});
        video_rungs_ = rungs_of({30, 20, 15, 12, 10, 8, 5, 4, 3});
        thresholds_ = {300'000, 250'000, 210'000, 180'000, 160'000, 145'000, 130'000, 118'000, 0};
    } else {
        tile_rungs_ = rungs_of({30, 30, 20, 15, 12, 8, 6, 4, 3, 2});
        video_rungs_ = kind == LadderKind::Lan ? rungs_of({30, 30, 20, 15, 12, 10, 8, 5, 4, 3})
                                               : rungs_of({60, 30, 20, 15, 12, 10, 8, 5, 4, 3});
        thresholds_ = {6'000'000, 300'000, 250'000, 210'000, 180'000, 160'000, 145'000, 130'000, 118'000, 0};
    }
    video_ = config.video;
    base_hold_ = config.base_hold;
    change_hold_ = config.change_hold;
    hold_ = base_hold_;
    rung_ = std::min<std::uint64_t>(config.start_rung, rungs().size() - 1);
    const auto ladder = ladder_steps(kind);
    max_bitrate_ = config.max_bitrate.value_or(ladder[0]);
    const std::int64_t start =
        config.start_bitrate.value_or(ladder[std::min<std::uint64_t>(config.start_rung, ladder.size() - 1)]);
    target_ = static_cast<double>(std::min(max_bitrate_, start));
    last_reported_ = trunc_i64(target_);
}

void RateGovernor::set_maximum_bitrate(std::int64_t max_bitrate) {
    max_bitrate_ = max_bitrate;
    target_ = std::min(target_, static_cast<double>(max_bitrate_));
}

std::span<const Rung> RateGovernor::rungs() const { return video_ ? video_rungs_ : tile_rungs_; }

std::int64_t RateGovernor::output() const { return round_i64(last_output_.value_or(target_)); }

double rung_load(std::uint32_t width_limit, std::uint32_t fps, std::uint32_t cap) {
    const double side = static_cast<double>(std::min(width_limit, cap));
    return static_cast<double>(fps) * (side * side);
}

std::vector<double> rung_loads(std::span<const std::pair<std::uint32_t, std::uint32_t>> rungs, std::uint32_t cap) {
    std::vector<double> out;
    out.reserve(rungs.size());
    for (const auto& [width_limit, fps] : rungs) out.push_back(rung_load(width_limit, fps, cap));
    return out;
}

double RateGovernor::load(std::uint64_t i, std::uint32_t frame_width) const {
    const Rung r = rungs()[i];
    return rung_load(r.width_limit, r.fps, frame_width == 0 ? 65'536 : frame_width);
}

void RateGovernor::double_hold(std::int64_t now) {
    // Falling back soon after climbing means the climb was premature: wait longer next time.
    if (last_upgrade_ && sat_sub(now, *last_upgrade_) <= kRecentUpgrade) hold_ = std::min(sat_mul(2, hold_), kMaxHold);
}

void RateGovernor::double_hold_for_rung(std::int64_t now) {
    if (!video_ || step_down_flag_) double_hold(now);
}

void RateGovernor::raise_rung(std::uint64_t r, std::int64_t now) {
    double_hold_for_rung(now);
    rung_ = r;
    last_change_ = now;
    calm_since_.reset();
    step_down_pending_since_.reset();
}

// Moves to quality level `l` (coarser tiles when it is higher).
void RateGovernor::raise_level_to(std::uint64_t l, std::int64_t now) {
    if (l > level_) {
        double_hold(now);
        calm_since_.reset();
    }
    level_ = l;
    last_change_ = now;
}

std::uint64_t RateGovernor::rung_for_budget(bool rate_valid, double send_rate, bool has_base, double budget,
                                            std::uint32_t frame_width) const {
    const std::uint64_t next = rung_ + 1;
    const std::uint64_t last = last_index();
    if (rate_valid && has_base && budget > 0 && next < last) {
        const double current = load(rung_, frame_width);
        for (std::uint64_t i = next; i < last; ++i)
            if (budget >= load(i, frame_width) * send_rate / current) return i;
        return last;
    }
    return next;
}

void RateGovernor::lower_rung_to(std::uint64_t r, std::int64_t now) {
    r = std::min(r, last_index());
    if (r > rung_) raise_rung(r, now);
}

struct RateGovernor::Tick {
    std::int64_t now = 0;
    std::int64_t dt = 0;  // since the previous update, 0 to 1 s
    const LinkEstimator& est;
    const GovernorInput& in;
    std::optional<std::int64_t> min_rtt;
    std::int64_t delay_threshold = 0;
    std::optional<double> cap;
    bool stalled = false;  // delivery has stopped growing
};

bool RateGovernor::update(std::int64_t now, const LinkEstimator& est, const GovernorInput& in) {
    const std::uint64_t rung_on_entry = rung_;
    const std::uint64_t level_on_entry = level_;
    const Tick t = begin_update(now, est, in);
    const bool plateau = detect_plateau(t);
    const Signals s = video_ ? video_signals(t, plateau) : tile_signals(t, plateau);
    pressure_ = s.plateau || s.congested || s.overload || (t.cap && in.rate_valid && in.send_rate > *t.cap);
    if (pressure_)
        back_off(t, s);
    else
        grow(t);
    clamp_target();
    const std::int64_t output = video_ ? settle_video(t) : settle_tiles(t);
    return report(output, rung_on_entry, level_on_entry);
}

RateGovernor::Tick RateGovernor::begin_update(std::int64_t now, const LinkEstimator& est, const GovernorInput& in) {
    const std::int64_t dt = last_update_ ? std::clamp(sat_sub(now, *last_update_), std::int64_t{0}, kSecond) : 0;
    last_update_ = now;
    delivery_peak_.reset();
    if (const auto mr = est.max_rate()) delivery_peak_ = *mr * 8;
    const auto stall = est.growth_stalled(now);
    return Tick{.now = now,
                .dt = dt,
                .est = est,
                .in = in,
                .min_rtt = est.min_rtt(),
                .delay_threshold = std::max(est.half_rtt(), est.config().delay_floor),
                .cap = session_cap_ ? std::optional<double>(static_cast<double>(*session_cap_)) : std::nullopt,
                .stalled = stall && stall->stalled};
}

// The sender is busy and delivery has stopped growing; in video only once the sender has
// been close to the delivery peak for a second.
bool RateGovernor::detect_plateau(const Tick& t) {
    if (!t.in.busy || !t.stalled) {
        plateau_since_.reset();
        return false;
    }
    if (!video_) {
        if (!plateau_since_) plateau_since_ = t.now;
        return true;
    }
    if (delivery_peak_ && t.in.rate_valid && t.in.send_rate >= 0.9 * *delivery_peak_) {
        if (!plateau_since_) plateau_since_ = t.now;
        return sat_sub(t.now, *plateau_since_) >= kSecond;
    }
    plateau_since_.reset();
    return false;
}

RateGovernor::Signals RateGovernor::video_signals(const Tick& t, bool plateau) {
    const std::int64_t delay = t.est.queue_delay();
    const bool spike = delay_spike(t.now, delay, t.min_rtt);
    const auto delivered = t.est.acked_within(t.now, kSecond);
    const bool overload = detect_overload(t, delivered);
    const bool congested = (spike && delay > t.delay_threshold) || delay > 400'000;
    const bool allow = sender_fills_queue(t, delivered) || latched_pressure_;
    const Signals s{.plateau = plateau && allow, .overload = overload && allow, .congested = congested && allow};
    latched_pressure_ = s.plateau || s.overload || s.congested;
    return s;
}

// The queueing delay rose above its low of the last two seconds by more than a round trip.
bool RateGovernor::delay_spike(std::int64_t now, std::int64_t delay, std::optional<std::int64_t> min_rtt) {
    delay_history_.push_back({now, delay});
    while (!delay_history_.empty() && sat_sub(now, delay_history_.front().time) > kDelayHistory)
        delay_history_.pop_front();
    std::int64_t low = delay;
    for (const auto& d : delay_history_) low = std::min(low, d.value);
    const std::int64_t base_rtt = min_rtt ? std::max<std::int64_t>(150'000, *min_rtt) : 150'000;
    return sat_sub(delay, low) > base_rtt;
}

// The encoders have been sending half as much again as the path delivers, with a backlog of
// 200 ms or more, for half a second.
bool RateGovernor::detect_overload(const Tick& t, std::optional<std::int64_t> delivered) {
    if (t.in.drain_time >= 200'000 && delivered && t.in.rate_valid &&
        t.in.send_rate >= static_cast<double>(*delivered) * 1.5 * 8) {
        if (!overload_since_) overload_since_ = t.now;
        return sat_sub(t.now, *overload_since_) >= 500'000;
    }
    overload_since_.reset();
    return false;
}

// A sender far below the path's peak cannot be what fills the queue, unless it has been
// pushing past what arrives for a second; then the last verdict stands.
bool RateGovernor::sender_fills_queue(const Tick& t, std::optional<std::int64_t> delivered) {
    const double send = t.in.send_rate;
    bool headroom = true;
    if (!t.est.max_filter().empty() && t.in.rate_valid) {
        double peak = t.est.max_filter().front().rate * 8;
        if (t.cap) peak = std::min(peak, *t.cap);
        headroom = send >= 0.5 * peak;
    }
    const bool trigger = delivered ? t.in.rate_valid && send >= static_cast<double>(*delivered) * 1.2 * 8
                                   : t.in.rate_valid && send > 0;
    if (trigger) {
        if (!trigger_since_) trigger_since_ = t.now;
    } else {
        trigger_since_.reset();
    }
    return headroom || (trigger && sat_sub(t.now, *trigger_since_) >= kSecond);
}

RateGovernor::Signals RateGovernor::tile_signals(const Tick& t, bool plateau) {
    latched_pressure_ = false;
    bool congested = t.est.smoothed_queue_delay() > t.delay_threshold;
    if (levels_enabled_) congested = congested && t.est.excess_in_flight() > 0;
    return Signals{.plateau = plateau, .congested = congested};
}

void RateGovernor::grow(const Tick& t) {
    pressure_since_.reset();
    if (!calm_since_) calm_since_ = t.now;
    // A probe of an idle link came through without pressure: the path carries what it
    // delivered, so the target starts from there instead of growing towards it step by step.
    if (t.in.idle_probe && delivery_peak_) {
        const double delivered = t.cap ? std::min(*delivery_peak_, *t.cap) : *delivery_peak_;
        estimate_ = std::max(estimate_.value_or(0.0), delivered);
        target_ = std::max(target_, delivered);
    }
    // Calm video for a second at a higher delivery peak: the path has more than was measured.
    if (video_ && sat_sub(t.now, *calm_since_) >= kSecond && delivery_peak_ && estimate_ &&
        *delivery_peak_ > *estimate_)
        estimate_ = t.cap ? std::min(*delivery_peak_, *t.cap) : *delivery_peak_;
    if (estimate_ && target_ > 1.15 * *estimate_) estimate_.reset();
    target_ = grown_target({.target = target_,
                            .estimate = estimate_,
                            .seconds = static_cast<double>(t.dt) / 1e6,
                            .video = video_,
                            .recent_decrease = last_decrease_ && sat_sub(t.now, *last_decrease_) < 30'000'000,
                            .rate_valid = t.in.rate_valid,
                            .send = t.in.send_rate});
}

void RateGovernor::back_off(const Tick& t, const Signals& s) {
    undo_probation(t.now);
    const std::optional<double> base = base_to_decrease_from(t, s);
    calm_since_.reset();
    if (!pressure_since_) pressure_since_ = t.now;
    const std::int64_t under_pressure = sat_sub(t.now, *pressure_since_);
    decrease(t, s, base, under_pressure);
    step_down(t, base, under_pressure);
}

// A risky climb of the rung or the level met pressure before the hold ran out: undo it.
void RateGovernor::undo_probation(std::int64_t now) {
    if (rung_probation_ && sat_sub(now, *rung_probation_) < hold_) {
        rung_probation_.reset();
        const std::uint64_t r = std::min(rung_ + 1, last_index());
        if (r > rung_) raise_rung(r, now);
    }
    if (level_probation_ && sat_sub(now, *level_probation_) < hold_) {
        level_probation_.reset();
        raise_level_to(std::min(level_ + 1, kMaxLevel), now);
    }
}

// The rate to come down from: what the path delivered lately. In video the queue may build at
// the host instead of on the path (the send window holds it back), so a plateau or an
// overload measures it as well as a congested path does.
std::optional<double> RateGovernor::base_to_decrease_from(const Tick& t, const Signals& s) const {
    if (!((t.stalled && (!video_ || s.congested || s.plateau)) || s.overload)) return std::nullopt;
    const auto sd = t.est.smoothed_delay();
    const std::int64_t w =
        sd ? std::clamp(round_i64(2 * *sd), std::int64_t{200'000}, std::int64_t{2'000'000}) : 200'000;
    std::optional<double> recent;
    if (const auto bytes = t.est.acked_within(t.now, w))
        recent = static_cast<double>(*bytes) * 1e6 / static_cast<double>(w);
    return decrease_base(recent, t.est.max_rate(), t.cap, t.in.send_rate);
}

// Cuts the target below the base once a queue is there, pressure has dwelt long enough and
// the previous cut is a spacing old.
void RateGovernor::decrease(const Tick& t, const Signals& s, std::optional<double> base,
                            std::int64_t under_pressure) {
    const std::int64_t spacing =
        video_ ? std::max(sat_mul(2, t.min_rtt.value_or(0)), kSecond)
               : std::max(round_i64(2 * t.est.smoothed_delay().value_or(0.0)), std::int64_t{300'000});
    const bool queued = s.plateau || s.overload || t.est.excess_in_flight() > 0;
    const std::int64_t dwell = video_ ? std::max<std::int64_t>(100'000, t.min_rtt.value_or(100'000)) : 0;
    if (!queued || !base || under_pressure < dwell || (last_decrease_ && sat_sub(t.now, *last_decrease_) < spacing))
        return;
    const std::int64_t delay = video_ ? t.est.queue_delay() : t.est.smoothed_queue_delay();
    const double next = decreased_target(*base, delay, t.in.drain_time, video_);
    estimate_ = video_ ? *base : delivery_peak_.value_or(*base);
    last_decrease_ = t.now;
    target_ = std::min(target_, next);
}

// Downgrade of the rung, or in tiles first of the level, once pressure has lasted a while.
void RateGovernor::step_down(const Tick& t, std::optional<double> base, std::int64_t under_pressure) {
    bool possible = true;
    bool blocked = false;
    std::int64_t wait = change_hold_ / 2;
    bool may_rise = false;
    if (video_) {
        possible = t.in.rate_valid;
        blocked = !(t.in.send_rate > 2.5 * target_);
        wait = change_hold_;
    } else {
        may_rise = levels_enabled_ && level_ < kMaxLevel;
    }
    if (!possible || under_pressure < wait || blocked || (last_change_ && sat_sub(t.now, *last_change_) < wait) ||
        !(may_rise || rung_ < last_index()))
        return;
    if (video_) step_down_flag_ = true;
    const double budget = base ? 0.85 * *base : 0.0;
    if (may_rise) {
        coarsen_tiles(t, base, budget);
    } else {
        const std::uint64_t r =
            std::min(rung_for_budget(t.in.rate_valid, t.in.send_rate, base.has_value(), budget, t.in.frame_width),
                     last_index());
        if (r > rung_) raise_rung(r, t.now);
    }
}

// Coarser tiles first; at the coarsest level a budget still short of the scaled send rate
// also lowers the frame rate.
void RateGovernor::coarsen_tiles(const Tick& t, std::optional<double> base, double budget) {
    const double send = t.in.send_rate;
    const std::uint64_t k = levels_to_drop(base && t.in.rate_valid, budget, send, kMaxLevel - level_);
    raise_level_to(std::min(level_ + k, kMaxLevel), t.now);
    const double scaled = std::pow(0.75, static_cast<double>(k)) * send;
    if (t.in.rate_valid && base && level_ == kMaxLevel && rung_ < last_index() && budget < scaled)
        lower_rung_to(rung_for_budget(true, scaled, true, budget, t.in.frame_width), t.now);
}

void RateGovernor::clamp_target() {
    target_ = std::max(std::min(target_, static_cast<double>(max_bitrate_)), static_cast<double>(min_bitrate_));
}

// Tiles recover the level at the fastest rung, else the rung, after a calm hold.
std::int64_t RateGovernor::settle_tiles(const Tick& t) {
    const bool eligible = calm_since_ && sat_sub(t.now, *calm_since_) >= hold_ &&
                          (!last_change_ || sat_sub(t.now, *last_change_) >= hold_) &&
                          (rung_ > 0 || (levels_enabled_ && level_ > 0));
    if (eligible && rung_ == 0)
        recover_level(t);
    else if (eligible)
        recover_rung(t);
    return round_i64(target_);
}

// One level finer, on probation, unless the send rate a level finer would not fit the estimate.
void RateGovernor::recover_level(const Tick& t) {
    std::optional<double> reference = estimate_;
    if (t.cap && (!estimate_ || *estimate_ > *t.cap)) reference = t.cap;
    if (t.in.rate_valid && reference && !(t.in.send_rate / 0.75 <= 0.85 * *reference)) return;
    if (level_ > 0) {
        --level_;
        last_upgrade_ = t.now;
        last_change_ = t.now;
    }
    level_probation_ = t.now;
    if (level_ == 0) hold_ = base_hold_;
}

void RateGovernor::recover_rung(const Tick& t) {
    const std::optional<std::uint64_t> s = t.in.rate_valid ? measured_climb(t) : rung_ - 1;
    if (!s) return;
    rung_ = *s;
    last_change_ = t.now;
    last_upgrade_ = t.now;
    if (*s == 0 && (!levels_enabled_ || level_ == 0)) hold_ = base_hold_;
}

// The rung a measured climb reaches: as many rungs as the projected load fits under the
// reference, or one, on probation, when calm has lasted twice the hold; nothing when even
// coarser tiles would not pay for one rung.
std::optional<std::uint64_t> RateGovernor::measured_climb(const Tick& t) {
    const double send = t.in.send_rate;
    const std::uint32_t width = t.in.frame_width;
    const double current = load(rung_, width);
    const double projected = load(rung_ - 1, width) * send / current;
    const std::optional<double> reference = climb_reference(t.cap, estimate_, delivery_peak_);
    if (!reference) {
        rung_probation_.reset();
        return rung_ - 1;
    }
    double threshold = 0.85 * *reference;
    bool risky = false;
    if (projected > threshold) {
        const std::int64_t since = *later_of(last_change_, calm_since_);
        if (sat_sub(t.now, since) >= sat_mul(2, hold_)) {
            // Calm for long: try the faster rung anyway, on probation.
            if (!t.cap) {
                rung_probation_ = t.now;
                return rung_ - 1;
            }
            threshold = 0.85 * *t.cap;
            risky = true;
        }
    }
    const auto set_probation = [&] {
        if (risky)
            rung_probation_ = t.now;
        else
            rung_probation_.reset();
    };
    if (projected > threshold) {
        if (levels_enabled_ && level_ < 3) {
            // Pay for the faster rung with coarser tiles.
            for (std::uint64_t k = 1; k <= 3 - level_; ++k) {
                if (projected * std::pow(0.75, static_cast<double>(k)) <= threshold) {
                    set_probation();
                    level_ += k;
                    return rung_ - 1;
                }
            }
        }
        return std::nullopt;
    }
    set_probation();
    std::uint64_t s = rung_ - 1;
    while (s > 0 && 0.85 * *reference >= load(s - 1, width) * send / current) --s;
    return s;
}

// Video rungs follow the target across the thresholds, then the encoder is asked for the
// target less the overshoot it has shown.
std::int64_t RateGovernor::settle_video(const Tick& t) {
    follow_thresholds_down(t.now);
    follow_thresholds_up(t.now);
    cap_target_by_rung();
    if (t.dt != 0 && t.in.rate_valid) {
        const double asked = last_output_ ? *last_output_ : static_cast<double>(video_output());
        overshoot_ratio_ = learnt_overshoot(overshoot_ratio_, asked, t.in.send_rate, t.dt);
    }
    return video_output();
}

// A target under a rung's threshold for more than a second lowers the rung.
void RateGovernor::follow_thresholds_down(std::int64_t now) {
    const auto t_down = [&](std::uint64_t i) {
        if (i == 0 && !top_rung_allowed_) return std::numeric_limits<double>::infinity();
        return 0.85 * static_cast<double>(thresholds_[i]);
    };
    std::uint64_t i = rung_;
    while (i < last_index() && target_ < t_down(i)) ++i;
    if (i > rung_) {
        if (!step_down_pending_since_) step_down_pending_since_ = now;
        if (sat_sub(now, *step_down_pending_since_) > 999'999) raise_rung(i, now);
    } else {
        step_down_pending_since_.reset();
    }
}

// A target over the threshold of a faster rung for a second raises the rung; after a
// downgrade only once calm has lasted the hold.
void RateGovernor::follow_thresholds_up(std::int64_t now) {
    std::uint64_t j = rung_;
    const std::uint64_t top = top_rung_allowed_ ? 0 : 1;
    while (j > top && target_ >= 1.15 * static_cast<double>(thresholds_[j - 1])) --j;
    if (j >= rung_) {
        step_up_pending_since_.reset();
        return;
    }
    if (step_down_flag_ && !(calm_since_ && sat_sub(now, *calm_since_) >= hold_ &&
                             (!last_change_ || sat_sub(now, *last_change_) >= hold_)))
        return;
    if (!step_up_pending_since_) step_up_pending_since_ = now;
    if (sat_sub(now, *step_up_pending_since_) < kSecond) return;
    rung_ = j;
    last_change_ = now;
    step_up_pending_since_.reset();
    if (step_down_flag_) last_upgrade_ = now;
    step_down_flag_ = false;
    if (j == 0) hold_ = base_hold_;
}

// Below the fastest rung the target stays within what the rung's frame rate can use.
void RateGovernor::cap_target_by_rung() {
    if (rung_ == 0) return;
    const auto vr = rungs();
    const double by_fps = 2.0 * static_cast<double>(max_bitrate_) * vr[rung_].fps / vr[0].fps;
    target_ = std::min(target_, std::max(by_fps, 1.15 * static_cast<double>(thresholds_[rung_ - 1])));
}

std::int64_t RateGovernor::video_output() const {
    if (estimate_) return std::max(min_bitrate_, round_i64(target_ / overshoot_ratio_));
    return round_i64(target_);
}

bool RateGovernor::report(std::int64_t output, std::uint64_t rung_on_entry, std::uint64_t level_on_entry) {
    last_output_ = static_cast<double>(output);
    const bool changed = rung_ != rung_on_entry || level_ != level_on_entry ||
                         std::abs(static_cast<double>(output) - static_cast<double>(last_reported_)) >
                             0.05 * static_cast<double>(last_reported_);
    if (changed) last_reported_ = output;
    return changed;
}

}  // namespace zanur::ratectl

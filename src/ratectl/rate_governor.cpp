#include "ratectl/rate_governor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/saturating.hpp"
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

bool RateGovernor::update(std::int64_t now, const LinkEstimator& est, const GovernorInput& in) {
    // 1. Preparation.
    const std::int64_t dt = last_update_ ? std::clamp(sat_sub(now, *last_update_), std::int64_t{0}, kSecond) : 0;
    last_update_ = now;
    delivery_peak_.reset();
    if (const auto mr = est.max_rate()) delivery_peak_ = *mr * 8;
    const std::uint64_t rung_on_entry = rung_;
    const std::uint64_t level_on_entry = level_;
    const std::uint64_t last = last_index();
    const auto min_rtt = est.min_rtt();
    const std::int64_t delay_threshold = std::max(est.half_rtt(), est.config().delay_floor);
    std::optional<double> cap;
    if (session_cap_) cap = static_cast<double>(*session_cap_);
    const double send = in.send_rate;
    const std::uint32_t width = in.frame_width;

    // 2. Plateau: the sender is busy and delivery has stopped growing.
    const auto stall = est.growth_stalled(now);
    const bool stalled = stall && stall->stalled;
    bool plateau = false;
    if (in.busy && stalled) {
        if (!video_) {
            plateau = true;
            if (!plateau_since_) plateau_since_ = now;
        } else if (delivery_peak_ && in.rate_valid && send >= 0.9 * *delivery_peak_) {
            if (!plateau_since_) plateau_since_ = now;
            plateau = sat_sub(now, *plateau_since_) >= kSecond;
        } else {
            plateau_since_.reset();
        }
    } else {
        plateau_since_.reset();
    }

    bool overload = false;
    bool congested = false;
    if (video_) {
        // 3. Video signals.
        const std::int64_t delay = est.queue_delay();
        delay_history_.push_back({now, delay});
        while (!delay_history_.empty() && sat_sub(now, delay_history_.front().time) > kDelayHistory)
            delay_history_.pop_front();
        std::int64_t low = delay;
        for (const auto& d : delay_history_) low = std::min(low, d.value);
        const std::int64_t base_rtt = min_rtt ? std::max<std::int64_t>(150'000, *min_rtt) : 150'000;
        const bool spike = sat_sub(delay, low) > base_rtt;

        const auto delivered = est.acked_within(now, kSecond);
        if (in.drain_time >= 200'000 && delivered && in.rate_valid) {
            if (send >= static_cast<double>(*delivered) * 1.5 * 8) {
                if (!overload_since_) overload_since_ = now;
                overload = sat_sub(now, *overload_since_) >= 500'000;
            } else {
                overload_since_.reset();
            }
        } else {
            overload_since_.reset();
        }

        congested = (spike && delay > delay_threshold) || delay > 400'000;

        bool headroom = true;
        if (!est.max_filter().empty() && in.rate_valid) {
            double peak = est.max_filter().front().rate * 8;
            if (cap) peak = std::min(peak, *cap);
            headroom = send >= 0.5 * peak;
        }
        const bool trigger = delivered ? in.rate_valid && send >= static_cast<double>(*delivered) * 1.2 * 8
                                       : in.rate_valid && send > 0;
        if (trigger) {
            if (!trigger_since_) trigger_since_ = now;
        } else {
            trigger_since_.reset();
        }
        // A sender far below the path's peak cannot be what fills the queue, unless it has
        // been pushing past what arrives for a second; then the last verdict stands.
        const bool gate = headroom || (trigger && sat_sub(now, *trigger_since_) >= kSecond);
        const bool allow = gate || latched_pressure_;
        plateau = plateau && allow;
        overload = overload && allow;
        congested = congested && allow;
        latched_pressure_ = plateau || overload || congested;
    } else {
        latched_pressure_ = false;
        // 4. Tile congestion.
        congested = est.smoothed_queue_delay() > delay_threshold;
        if (levels_enabled_) congested = congested && est.excess_in_flight() > 0;
    }

    // 5. Pressure.
    const bool pressure = plateau || congested || overload || (cap && in.rate_valid && send > *cap);
    pressure_ = pressure;

    if (!pressure) {
        // 6. Increase.
        pressure_since_.reset();
        if (!calm_since_) calm_since_ = now;
        if (video_ && sat_sub(now, *calm_since_) >= kSecond && delivery_peak_ && estimate_ &&
            *delivery_peak_ > *estimate_)
            estimate_ = cap ? std::min(*delivery_peak_, *cap) : *delivery_peak_;
        if (estimate_ && target_ > 1.15 * *estimate_) estimate_.reset();
        const double dts = static_cast<double>(dt) / 1e6;
        const bool recent_decrease = last_decrease_ && sat_sub(now, *last_decrease_) < 30'000'000;
        if (!estimate_) {
            target_ *= 1 + 0.5 * dts;
        } else {
            const double e = *estimate_;
            const bool app_limit_test = !video_ || recent_decrease;
            if (app_limit_test && target_ >= 0.85 * e && in.rate_valid && send < 0.7 * target_) {
                // The sender is not using what it has: growing the target would only overshoot later.
            } else if (target_ < 0.85 * e) {
                target_ = std::min(target_ * (1 + dts), 0.85 * e);
            } else {
                double f = 0.03;
                double g = 30'000;
                if (video_ && in.rate_valid && send >= 0.9 * e) {
                    f = recent_decrease ? 0.0 : 0.01;
                    g = recent_decrease ? 0.0 : 10'000;
                }
                target_ += dts * std::max(e * f, g);
            }
        }
    } else {
        // 7. Decrease.
        if (rung_probation_ && sat_sub(now, *rung_probation_) < hold_) {
            // A risky climb met pressure before the hold ran out: undo it.
            rung_probation_.reset();
            const std::uint64_t r = std::min(rung_ + 1, last);
            if (r > rung_) raise_rung(r, now);
        }
        if (level_probation_ && sat_sub(now, *level_probation_) < hold_) {
            level_probation_.reset();
            const std::uint64_t l = std::min(level_ + 1, kMaxLevel);
            if (l > level_) {
                double_hold(now);
                calm_since_.reset();
            }
            level_ = l;
            last_change_ = now;
        }

        // The rate to come down from: what the path delivered lately. In video the queue may
        // build at the host instead of on the path (the send window holds it back), so a
        // plateau or an overload measures it as well as a congested path does.
        std::optional<double> base;
        if ((stalled && (!video_ || congested || plateau)) || overload) {
            const auto sd = est.smoothed_delay();
            const std::int64_t w =
                sd ? std::clamp(round_i64(2 * *sd), std::int64_t{200'000}, std::int64_t{2'000'000}) : 200'000;
            std::optional<double> recent;
            if (const auto bytes = est.acked_within(now, w))
                recent = static_cast<double>(*bytes) * 1e6 / static_cast<double>(w);
            const auto mr = est.max_rate();
            if (mr)
                base = (recent && *recent <= *mr) ? *recent : *mr;
            else
                base = recent;
            if (base) {
                *base *= 8;
                if (cap) base = std::min(*base, *cap);
            } else if (cap && send > *cap) {
                base = *cap;
            }
        }

        calm_since_.reset();
        if (!pressure_since_) pressure_since_ = now;
        const std::int64_t spacing =
            video_ ? std::max(sat_mul(2, min_rtt.value_or(0)), kSecond)
                   : std::max(round_i64(2 * est.smoothed_delay().value_or(0.0)), std::int64_t{300'000});
        const bool queued = plateau || overload || est.excess_in_flight() > 0;
        const std::int64_t dwell = video_ ? std::max<std::int64_t>(100'000, min_rtt.value_or(100'000)) : 0;
        const std::int64_t under_pressure = sat_sub(now, *pressure_since_);

        if (queued && base && under_pressure >= dwell &&
            (!last_decrease_ || sat_sub(now, *last_decrease_) >= spacing)) {
            const std::int64_t delay = video_ ? est.queue_delay() : est.smoothed_queue_delay();
            const double x =
                std::clamp(static_cast<double>(sat_add(delay, in.drain_time)) / 1e6, 0.0, 0.35);
            double next = (0.85 - x) * *base;
            if (video_) next = std::max(next, std::min(0.85 * *base, 500'000.0));
            estimate_ = video_ ? *base : delivery_peak_.value_or(*base);
            last_decrease_ = now;
            target_ = std::min(target_, next);
        }

        // Downgrade of the rung or the level.
        bool possible = true;
        bool blocked = false;
        std::int64_t wait = change_hold_ / 2;
        bool may_rise = false;
        if (video_) {
            possible = in.rate_valid;
            blocked = !(send > 2.5 * target_);
            wait = change_hold_;
        } else {
            may_rise = levels_enabled_ && level_ < kMaxLevel;
        }
        if (possible && under_pressure >= wait && !blocked &&
            (!last_change_ || sat_sub(now, *last_change_) >= wait) && (may_rise || rung_ < last)) {
            if (video_) step_down_flag_ = true;
            const double budget = base ? 0.85 * *base : 0.0;
            if (may_rise) {
                std::uint64_t k = 1;
                const std::uint64_t room = kMaxLevel - level_;
                if (base && in.rate_valid && budget > 0 && room >= 2 && budget < 0.75 * send) {
                    k = 2;
                    if (room >= 3 && budget < 0.75 * 0.75 * send) {
                        k = 3;
                        if (room == 4 && budget < 0.75 * 0.75 * 0.75 * send) k = 4;
                    }
                }
                const std::uint64_t l = std::min(level_ + k, kMaxLevel);
                if (l > level_) {
                    double_hold(now);
                    calm_since_.reset();
                }
                level_ = l;
                last_change_ = now;
                const double scaled = std::pow(0.75, static_cast<double>(k)) * send;
                if (in.rate_valid && base && level_ == kMaxLevel && rung_ < last && budget < scaled)
                    lower_rung_to(rung_for_budget(true, scaled, true, budget, width), now);
            } else {
                const std::uint64_t r =
                    std::min(rung_for_budget(in.rate_valid, send, base.has_value(), budget, width), last);
                if (r > rung_) raise_rung(r, now);
            }
        }
    }

    // 8. Clamp.
    target_ = std::max(std::min(target_, static_cast<double>(max_bitrate_)), static_cast<double>(min_bitrate_));

    std::int64_t output = 0;
    if (!video_) {
        // 9. Recovery of the rung and the level.
        const bool eligible = calm_since_ && sat_sub(now, *calm_since_) >= hold_ &&
                              (!last_change_ || sat_sub(now, *last_change_) >= hold_) &&
                              (rung_ > 0 || (levels_enabled_ && level_ > 0));
        if (eligible && rung_ == 0) {
            std::optional<double> reference = estimate_;
            if (cap && (!estimate_ || *estimate_ > *cap)) reference = cap;
            const bool stop = in.rate_valid && reference && !(send / 0.75 <= 0.85 * *reference);
            if (!stop) {
                if (level_ > 0) {
                    --level_;
                    last_upgrade_ = now;
                    last_change_ = now;
                }
                level_probation_ = now;
                if (level_ == 0) hold_ = base_hold_;
            }
        } else if (eligible) {
            std::uint64_t s = rung_ - 1;
            bool apply = true;
            if (in.rate_valid) {
                const double current = load(rung_, width);
                const double projected = load(rung_ - 1, width) * send / current;
                std::optional<double> reference;
                if (cap) {
                    if (!estimate_ || *estimate_ > *cap)
                        reference = cap;
                    else
                        reference = delivery_peak_ ? std::max(*estimate_, std::min(*cap, *delivery_peak_)) : *estimate_;
                } else if (estimate_) {
                    reference = delivery_peak_ ? std::max(*estimate_, *delivery_peak_) : *estimate_;
                }
                if (!reference) {
                    rung_probation_.reset();
                } else {
                    double threshold = 0.85 * *reference;
                    bool risky = false;
                    bool straight = false;
                    if (projected > threshold) {
                        const std::int64_t since = *later_of(last_change_, calm_since_);
                        if (sat_sub(now, since) >= sat_mul(2, hold_)) {
                            // Calm for long: try the faster rung anyway, on probation.
                            if (cap) {
                                threshold = 0.85 * *cap;
                                risky = true;
                            } else {
                                rung_probation_ = now;
                                straight = true;
                            }
                        }
                    }
                    if (!straight) {
                        if (projected > threshold) {
                            apply = false;
                            if (levels_enabled_ && level_ < 3) {
                                // Pay for the faster rung with coarser tiles.
                                for (std::uint64_t k = 1; k <= 3 - level_; ++k) {
                                    if (projected * std::pow(0.75, static_cast<double>(k)) <= threshold) {
                                        if (risky)
                                            rung_probation_ = now;
                                        else
                                            rung_probation_.reset();
                                        level_ += k;
                                        apply = true;
                                        break;
                                    }
                                }
                            }
                        } else {
                            if (risky)
                                rung_probation_ = now;
                            else
                                rung_probation_.reset();
                            while (s > 0 && 0.85 * *reference >= load(s - 1, width) * send / current) --s;
                        }
                    }
                }
            }
            if (apply) {
                rung_ = s;
                last_change_ = now;
                last_upgrade_ = now;
                if (s == 0 && (!levels_enabled_ || level_ == 0)) hold_ = base_hold_;
            }
        }
        output = round_i64(target_);
    } else {
        // 10. Video rungs by thresholds.
        const auto t_down = [&](std::uint64_t i) {
            if (i == 0 && !top_rung_allowed_) return std::numeric_limits<double>::infinity();
            return 0.85 * static_cast<double>(thresholds_[i]);
        };
        std::uint64_t i = rung_;
        while (i < last && target_ < t_down(i)) ++i;
        if (i > rung_) {
            if (!step_down_pending_since_) step_down_pending_since_ = now;
            if (sat_sub(now, *step_down_pending_since_) > 999'999) raise_rung(i, now);
        } else {
            step_down_pending_since_.reset();
        }

        std::uint64_t j = rung_;
        const std::uint64_t top = top_rung_allowed_ ? 0 : 1;
        while (j > top && target_ >= 1.15 * static_cast<double>(thresholds_[j - 1])) --j;
        if (j >= rung_) {
            step_up_pending_since_.reset();
        } else {
            bool ready = true;
            if (step_down_flag_)
                ready = calm_since_ && sat_sub(now, *calm_since_) >= hold_ &&
                        (!last_change_ || sat_sub(now, *last_change_) >= hold_);
            if (ready) {
                if (!step_up_pending_since_) step_up_pending_since_ = now;
                if (sat_sub(now, *step_up_pending_since_) >= kSecond) {
                    rung_ = j;
                    last_change_ = now;
                    step_up_pending_since_.reset();
                    if (step_down_flag_) last_upgrade_ = now;
                    step_down_flag_ = false;
                    if (j == 0) hold_ = base_hold_;
                }
            }
        }

        if (rung_ > 0) {
            const auto vr = rungs();
            const double by_fps = 2.0 * static_cast<double>(max_bitrate_) * vr[rung_].fps / vr[0].fps;
            target_ = std::min(target_, std::max(by_fps, 1.15 * static_cast<double>(thresholds_[rung_ - 1])));
        }

        const auto formula = [&]() -> std::int64_t {
            if (estimate_) return std::max(min_bitrate_, round_i64(target_ / overshoot_ratio_));
            return round_i64(target_);
        };
        if (dt != 0 && in.rate_valid) {
            // Learn how far the encoder overshoots what it is given, and ask for less.
            const double prev = last_output_ ? *last_output_ : static_cast<double>(formula());
            const double r = prev > 0 ? std::clamp(send / prev, 1.0, 2.0) : 1.0;
            overshoot_ratio_ += std::min(static_cast<double>(dt) / 2e6, 1.0) * (r - overshoot_ratio_);
        }
        output = formula();
    }

    // 11. Result.
    last_output_ = static_cast<double>(output);
    const bool changed = rung_ != rung_on_entry || level_ != level_on_entry ||
                         std::abs(static_cast<double>(output) - static_cast<double>(last_reported_)) >
                             0.05 * static_cast<double>(last_reported_);
    if (changed) last_reported_ = output;
    return changed;
}

}  // namespace zanur::ratectl

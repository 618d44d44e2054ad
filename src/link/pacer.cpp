#include "link/pacer.hpp"

#include <algorithm>
#include <iterator>

namespace zanur::link {

void Pacer::on_delivered(Timestamp now, const Delivery& d) {
    const auto rtts = std::chrono::nanoseconds(
        static_cast<std::int64_t>(settings_.window_rtts * static_cast<double>(d.min_rtt.count())));
    const auto window = static_cast<Timestamp>(
        std::max(d.min_rtt, std::clamp(rtts, settings_.shortest_window, settings_.longest_window)).count());
    window_ = window;
    min_rtt_ = d.min_rtt;
    measure(now, d, window);
    if (!round_started_) {
        round_started_ = true;
        round_end_ = now + window;
    }
    if (d.latest_rtt.count() > 0 && (round_min_rtt_.count() == 0 || d.latest_rtt < round_min_rtt_))
        round_min_rtt_ = d.latest_rtt;
    if (now >= round_end_) end_round(now, d, window);
    if (phase_ == PacerPhase::drain) {
        const double rtt_s = static_cast<double>(std::max(d.min_rtt.count(), std::int64_t{0})) / 1e9;
        // Nothing measured yet means nothing is paced: there is no queue of the pacer's making.
        if (estimate_ == 0 || static_cast<double>(d.in_flight) <= estimate_ * rtt_s) {
            phase_ = PacerPhase::cruise;
            gain_ = 2;  // the first cruise rounds at the estimate: the queue has just gone
        }
    }
    // The next window starts with the next busy stretch, and so does the next round. Nothing in
    // flight while data waits is the pace's own gap (at a slow pace packets can be further
    // apart than a round trip): the stretch goes on.
    if (d.drained && !d.data_waiting) {
        samples_.clear();
        round_started_ = false;
    }
}

Pacer::Timestamp Pacer::stretch_span(Timestamp window) const {
    const auto share = static_cast<Timestamp>(static_cast<double>(window) * settings_.stretch_share);
    return std::max(static_cast<Timestamp>(settings_.shortest_window.count()), share);
}

double Pacer::stretch_rate(const Sample& from, const Sample& to) const {
    // Acknowledgements that come bunched (a late receiver, a busy link thread) would make a short
    // interval look faster than the path: it lasts at least as long as its packets took to leave.
    const Timestamp interval = std::max(to.at - from.at, sending_time(from.delivered, to.delivered));
    return static_cast<double>(to.delivered - from.delivered) * 1e9 / static_cast<double>(interval);
}

void Pacer::add_rate(Timestamp now, double rate) {
    // Kept in falling order, so the front is the largest of the horizon.
    while (!rates_.empty() && rates_.back().rate <= rate) rates_.pop_back();
    rates_.push_back(WindowRate{now, rate});
}

void Pacer::measure(Timestamp now, const Delivery& d, Timestamp window) {
    if (samples_.empty() || d.delivered > samples_.back().delivered) {
        // Cruising, acknowledgements past what was in flight when the sender last ran out of
        // data are of packets sent after that gap: the stretch measured starts again there, so
        // that no interval spans a moment the application, not the path, held the sending back.
        // (Start-up and drain measure as before: there, a gap only slows the estimate's growth.)
        const bool cruising = phase_ == PacerPhase::cruise;
        while (!idle_marks_.empty() && d.delivered > idle_marks_.front()) {
            if (cruising && !samples_.empty() && samples_.front().delivered <= idle_marks_.front()) samples_.clear();
            idle_marks_.pop_front();
        }
        if (samples_.empty()) stretch_start_ = now;
        samples_.push_back(Sample{now, d.delivered});
        // The newest sample at least a window old starts the measured interval.
        while (samples_.size() >= 2 && samples_[1].at + window <= now) samples_.pop_front();
        const Sample& from = samples_.front();
        // Cruising, a busy stretch shorter than a window (a frame smaller than what the path
        // carries in a window) is measured from its start once it spans a share of the window:
        // were it only measured over whole windows, a frame of N bytes could never show more
        // than N bytes a window, and the pace would hold every such frame to a whole window.
        const bool whole_window = from.at + window <= now;
        const bool short_stretch = cruising && from.at == stretch_start_ && now >= from.at + stretch_span(window);
        if (whole_window || short_stretch) {
            const double rate = whole_window ? static_cast<double>(d.delivered - from.delivered) * 1e9 /
                                                   static_cast<double>(now - from.at)
                                             : stretch_rate(from, samples_.back());
            // A window without data waiting shows what the application sent, not what the
            // path takes: it counts only when it raises the estimate (the first one does: a
            // window with nothing held back may be all there is, as long as the congestion
            // window is larger than what the application sends).
            if (d.data_waiting || rate > estimate_) {
                round_measured_ = round_measured_ || d.data_waiting;
                add_rate(now, rate);
            }
        }
    }
    // What was sent before the measured interval's start is no longer needed, but for the last
    // packet before it.
    const std::uint64_t oldest = samples_.empty() ? d.delivered : samples_.front().delivered;
    while (sends_.size() >= 2 && sends_[1].delivered_at <= oldest) sends_.pop_front();
    const Timestamp horizon = window * settings_.horizon;
    while (!rates_.empty() && rates_.front().at + horizon < now) rates_.pop_front();
    // With every window aged out, the last estimate stays.
    if (!rates_.empty()) estimate_ = rates_.front().rate;
}

void Pacer::end_round(Timestamp now, const Delivery& d, Timestamp window) {
    const auto threshold = std::max(settings_.min_queue_signal,
                                    std::chrono::nanoseconds(static_cast<std::int64_t>(
                                        static_cast<double>(d.min_rtt.count()) * settings_.queue_signal)));
    const bool standing_queue = d.min_rtt.count() > 0 && round_min_rtt_ > d.min_rtt + threshold;
    if (phase_ == PacerPhase::startup) {
        if (estimate_ > full_estimate_ * settings_.growth) {
            full_estimate_ = estimate_;
            flat_ = 0;
        } else if (round_measured_) {
            // Only a round that measured the path while data waited can find it full: at a slow
            // pace a round may see no window end at all.
            ++flat_;
        }
        // Before the first measure nothing is paced: a queue then is the initial flight's.
        if ((standing_queue && estimate_ > 0) || flat_ >= settings_.flat_rounds) phase_ = PacerPhase::drain;
    } else if (phase_ == PacerPhase::cruise) {
        // A queue that stood all through the round means the estimate runs a little ahead of
        // the path (a largest-of-several measure leans high): the next round drains it.
        gain_ = standing_queue ? settings_.drain_gain : (gain_ + 1) % settings_.gains.size();
    }
    round_end_ = now + window;
    round_measured_ = false;
    round_min_rtt_ = std::chrono::nanoseconds(0);
}

double Pacer::gain() const {
    if (phase_ == PacerPhase::startup) return settings_.startup_gain;
    if (phase_ == PacerPhase::drain) return 1 / settings_.startup_gain;
    return settings_.gains[gain_];
}

double Pacer::rate() const {
    if (estimate_ == 0) {
        if (settings_.initial_window == 0 || min_rtt_.count() <= 0) return 0;
        return static_cast<double>(settings_.initial_window) * 1e9 /
               (settings_.initial_spread * static_cast<double>(min_rtt_.count()));
    }
    const double floor = static_cast<double>(settings_.floor_bytes) * 1e9 / static_cast<double>(window_);
    return std::max(estimate_ * gain(), floor);
}

std::uint64_t Pacer::in_flight_cap() const {
    if (estimate_ == 0) return UINT64_MAX;
    const double rtt = static_cast<double>(min_rtt_.count() > 0 ? min_rtt_.count() : static_cast<std::int64_t>(window_));
    const double path = std::max(settings_.flight_gain, gain()) * estimate_ * rtt / 1e9;
    const double bursts = settings_.bursts_in_flight * rate() * static_cast<double>(settings_.burst.count()) / 1e9;
    return std::max(static_cast<std::uint64_t>(path + bursts), settings_.floor_bytes);
}

void Pacer::on_in_flight(Timestamp now, std::uint64_t delivered, std::uint64_t in_flight) {
    const std::uint64_t mark = delivered + in_flight;
    if (!sends_.empty() && mark <= sends_.back().delivered_at) return;
    if (sends_.size() == max_sends) sends_.pop_front();
    sends_.push_back(Sent{mark, now});
}

Pacer::Timestamp Pacer::sending_time(std::uint64_t from, std::uint64_t to) const {
    // The last packet whose delivery `from` (and `to`) counts.
    auto last_within = [&](std::uint64_t delivered) -> const Sent* {
        auto it = std::upper_bound(sends_.begin(), sends_.end(), delivered,
                                   [](std::uint64_t d, const Sent& s) { return d < s.delivered_at; });
        return it == sends_.begin() ? nullptr : &*std::prev(it);
    };
    const Sent* first = last_within(from);
    const Sent* last = last_within(to);
    return first && last && last->at > first->at ? last->at - first->at : 0;
}

void Pacer::on_idle(std::uint64_t delivered, std::uint64_t in_flight) {
    const std::uint64_t mark = delivered + in_flight;
    if (in_flight == 0 || (!idle_marks_.empty() && mark <= idle_marks_.back())) return;
    if (idle_marks_.size() == max_idle_marks) idle_marks_.pop_front();
    idle_marks_.push_back(mark);
}

void Pacer::on_sent(Timestamp now, std::size_t bytes) {
    if (!pacing()) return;
    const auto burst = static_cast<Timestamp>(settings_.burst.count());
    const Timestamp floor = now > burst ? now - burst : 0;
    next_ = std::max(next_, floor) + static_cast<Timestamp>(static_cast<double>(bytes) * 1e9 / rate());
}

}  // namespace zanur::link

#include "ratectl/link_estimator.hpp"

#include <algorithm>
#include <limits>

#include "common/saturating.hpp"
#include "ratectl/float_round.hpp"
#include "ratectl/micros.hpp"

namespace zanur::ratectl {
namespace {

constexpr std::int64_t kAckedSpan = 2'000'000;     // acknowledged bytes and delay samples
constexpr std::int64_t kTransportFresh = 1'000'000;
constexpr std::int64_t kDelaySpanFloor = 250'000;  // delay samples count at least this long
// A frame is counted lost once it has gone unanswered for this many of the longest recent
// round trips, and never sooner than kLossFloor (a transport's shortest retransmission timeout).
constexpr std::int64_t kLossRoundTrips = 3;
constexpr std::int64_t kLossFloor = 1'000'000;

}  // namespace

LinkEstimator::LinkEstimator(EstimatorConfig config) : config_(config) {}

std::deque<SendRecord>::iterator LinkEstimator::find_record(std::uint32_t frame_id) {
    return std::find_if(records_.begin(), records_.end(),
                        [frame_id](const SendRecord& r) { return r.frame_id == frame_id; });
}

void LinkEstimator::on_frame_sent(std::uint32_t frame_id, std::int64_t bytes, std::int64_t now, bool app_limited) {
    latest_ = std::max(latest_, now);
    if (!records_.empty()) {
        // A frame sent again under the same id counts once.
        if (auto it = find_record(frame_id); it != records_.end()) {
            in_flight_ = sat_sub(in_flight_, it->bytes);
            records_.erase(it);
        }
    }
    drained_ = false;
    if (records_.empty()) {
        // After an idle spell the next rate sample must span only the new flight.
        delivered_time_ = now;
        first_sent_time_ = now;
    }
    SendRecord rec;
    rec.frame_id = frame_id;
    rec.bytes = bytes;
    rec.sent_time = now;
    rec.delivered_at_send = delivered_;
    rec.delivered_time_at_send = delivered_time_.value_or(now);
    rec.first_sent_time_at_send = first_sent_time_.value_or(now);
    rec.app_limited = app_limited;
    records_.push_back(rec);
    in_flight_ = sat_add(in_flight_, bytes);
    if (average_frame_size_ == 0)
        average_frame_size_ = static_cast<double>(bytes);
    else
        average_frame_size_ = static_cast<double>(bytes) * 0.125 + average_frame_size_ * 0.875;
}

void LinkEstimator::mark_frame(std::uint32_t frame_id, std::int64_t time) {
    if (auto it = find_record(frame_id); it != records_.end()) it->mark_time = time;
}

std::optional<std::int64_t> LinkEstimator::on_frame_acked(std::uint32_t frame_id, std::int64_t now,
                                                          std::int64_t local_delay) {
    latest_ = std::max(latest_, now);
    auto it = find_record(frame_id);
    if (it == records_.end()) return std::nullopt;
    const SendRecord rec = *it;
    records_.erase(it);
    in_flight_ = sat_sub(in_flight_, rec.bytes);
    if (records_.empty()) idle_since_ = now;
    losses_in_a_row_ = 0;

    delivered_ = sat_add(delivered_, rec.bytes);
    delivered_time_ = now;
    first_sent_time_ = rec.sent_time;
    ++ack_count_;
    if (!first_ack_time_) first_ack_time_ = now;
    const bool was_warm = warm_;
    warm_ = sat_sub(now, *first_ack_time_) > 999'999 || ack_count_ > 5;
    const bool became_warm = !was_warm && warm_;

    acked_bytes_.push_back({now, rec.bytes});
    while (!acked_bytes_.empty() && sat_sub(now, acked_bytes_.front().time) > kAckedSpan) acked_bytes_.pop_front();

    const std::int64_t rtt = std::max<std::int64_t>(0, sat_sub(now, rec.mark_time.value_or(rec.sent_time)));
    rtt_samples_.push_back({now, rtt});
    std::erase_if(rtt_samples_, [&](const TimedValue& s) { return sat_sub(now, s.time) > config_.filter_window; });
    std::int64_t m = std::numeric_limits<std::int64_t>::max();
    for (const auto& s : rtt_samples_) m = std::min(m, s.value);
    min_rtt_ = m;  // the new sample is always kept

    const std::int64_t interval =
        std::max(sat_sub(now, rec.delivered_time_at_send), sat_sub(rec.sent_time, rec.first_sent_time_at_send));
    const double g = max_rate_.value_or(0.0);

    bool skip_sample_upkeep = false;
    if (interval > 0) {
        const double rate = static_cast<double>(sat_sub(delivered_, rec.delivered_at_send)) * 1e6 /
                            static_cast<double>(interval);
        if (!rate_samples_.empty() && rec.app_limited && rate < g) {
            // An app-limited flight says nothing about the path when it is slower than what
            // was already seen.
            skip_sample_upkeep = true;
        } else {
            rate_samples_.push_back({now, rate});
            while (!max_filter_.empty() && max_filter_.back().rate <= rate) max_filter_.pop_back();
            max_filter_.push_back({now, rate});
        }
    } else if (!rate_samples_.empty() && rec.app_limited) {
        skip_sample_upkeep = true;
    }

    std::int64_t transmit = 0;
    bool have_rates = true;
    if (!skip_sample_upkeep) {
        while (!max_filter_.empty() && sat_sub(now, max_filter_.front().time) > config_.filter_window)
            max_filter_.pop_front();
        const std::int64_t span = std::max(sat_mul(6, m), config_.min_rate_span);
        std::erase_if(rate_samples_, [&](const TimedRate& s) { return sat_sub(now, s.time) > span; });
        have_rates = !rate_samples_.empty();
    }
    recompute_max_rate();
    if (have_rates) {
        const double r = max_rate_.value_or(0.0);
        if (r >= 1.25 * full_rate_ || became_warm) {
            full_rate_ = r;
            growth_time_ = now;
        }
        transmit = r > 0 ? round_i64(static_cast<double>(rec.bytes) * 1e6 / r) : 0;
    }

    std::int64_t d = sat_sub(sat_sub(now, rec.sent_time), transmit);
    if (local_delay > 0) d = sat_sub(d, local_delay);
    d = std::max(d, m);
    const double dd = static_cast<double>(d);
    smoothed_delay_ = smoothed_delay_ ? dd * 0.125 + *smoothed_delay_ * 0.875 : dd;
    delay_samples_.push_back({now, d});
    while (delay_samples_.size() > 3 && sat_sub(now, delay_samples_.front().time) > kAckedSpan)
        delay_samples_.pop_front();
    return sat_sub(now, rec.sent_time);
}

void LinkEstimator::recompute_max_rate() {
    if (rate_samples_.empty()) {
        max_rate_.reset();
        return;
    }
    double r = rate_samples_.front().rate;
    for (const auto& s : rate_samples_) r = std::max(r, s.rate);
    max_rate_ = r;
}

bool LinkEstimator::drop_frame(std::uint32_t frame_id) {
    auto it = find_record(frame_id);
    if (it == records_.end()) return false;
    in_flight_ = sat_sub(in_flight_, it->bytes);
    records_.erase(it);
    if (records_.empty()) idle_since_ = latest_;
    return true;
}

std::size_t LinkEstimator::expire_records(std::int64_t now) {
    latest_ = std::max(latest_, now);
    const bool had = !records_.empty();
    std::size_t removed = 0;
    std::erase_if(records_, [&](const SendRecord& r) {
        if (sat_sub(now, r.sent_time) <= config_.record_expiry) return false;
        in_flight_ = sat_sub(in_flight_, r.bytes);
        ++removed;
        return true;
    });
    if (had && records_.empty()) idle_since_ = now;
    return removed;
}

std::int64_t LinkEstimator::loss_timeout() const {
    if (rtt_samples_.empty()) return config_.record_expiry;
    std::int64_t longest = 0;
    for (const auto& s : rtt_samples_) longest = std::max(longest, s.value);
    std::int64_t timeout = std::max(sat_mul(kLossRoundTrips, longest), kLossFloor);
    // Losses in a row back off, as a transport's retransmission timer does: a controller
    // that stopped reading for a while is not flooded with a window every timeout.
    for (std::uint32_t i = 0; i < losses_in_a_row_ && timeout < config_.record_expiry; ++i) timeout = sat_mul(2, timeout);
    return std::min(timeout, config_.record_expiry);
}

std::optional<std::int64_t> LinkEstimator::loss_deadline() const {
    std::optional<std::int64_t> earliest;
    for (const auto& r : records_)
        if (r.mark_time && (!earliest || *r.mark_time < *earliest)) earliest = r.mark_time;
    if (!earliest) return std::nullopt;
    return sat_add(*earliest, loss_timeout());
}

std::optional<std::int64_t> LinkEstimator::unanswered_deadline() const {
    if (records_.empty()) return std::nullopt;
    std::int64_t oldest = records_.front().sent_time;
    for (const auto& r : records_) oldest = std::min(oldest, r.sent_time);
    std::int64_t at = sat_add(sat_add(oldest, config_.record_expiry), 1);
    if (const auto lost = loss_deadline()) at = std::min(at, sat_add(*lost, 1));
    return at;
}

std::size_t LinkEstimator::forget_lost(std::int64_t now) {
    latest_ = std::max(latest_, now);
    const std::int64_t timeout = loss_timeout();
    const bool had = !records_.empty();
    std::size_t removed = 0;
    std::erase_if(records_, [&](const SendRecord& r) {
        if (!r.mark_time || sat_sub(now, *r.mark_time) <= timeout) return false;
        in_flight_ = sat_sub(in_flight_, r.bytes);
        ++removed;
        return true;
    });
    if (removed == 0) return 0;
    ++losses_in_a_row_;
    if (had && records_.empty()) idle_since_ = now;
    return removed;
}

void LinkEstimator::set_transport_sample(std::int64_t queue_delay, std::int64_t base_rtt, std::int64_t queued_bytes,
                                         std::int64_t now) {
    transport_ = TransportSample{std::max<std::int64_t>(0, queue_delay), base_rtt,
                                 std::max<std::int64_t>(0, queued_bytes), now};
    latest_ = std::max(latest_, now);
}

const TransportSample* LinkEstimator::fresh_transport() const {
    if (transport_ && sat_sub(latest_, transport_->time) <= kTransportFresh) return &*transport_;
    return nullptr;
}

std::optional<std::int64_t> LinkEstimator::min_rtt() const {
    if (rtt_samples_.empty()) return std::nullopt;
    return min_rtt_;
}

std::optional<double> LinkEstimator::max_rate() const { return max_rate_; }

std::optional<double> LinkEstimator::bdp() const {
    const auto rate = max_rate();
    const auto rtt = min_rtt();
    if (!rate || !rtt) return std::nullopt;
    return *rate * static_cast<double>(*rtt) / 1e6;
}

std::int64_t LinkEstimator::half_rtt() const {
    if (const auto* t = fresh_transport()) return t->base_rtt / 2;
    const auto rtt = min_rtt();
    return rtt ? *rtt / 2 : 0;
}

std::int64_t LinkEstimator::window() const {
    const auto b = bdp();
    if (!b || !warm_) return config_.min_window;
    double gain = 3.0;
    if (gain_mode_ == GainMode::Low || (gain_mode_ == GainMode::Adaptive && is_congested_smoothed())) gain = 1.5;
    return std::max(config_.min_window, round_i64(*b * gain + average_frame_size_));
}

bool LinkEstimator::fits_window(std::int64_t bytes) const {
    return records_.empty() || window() >= sat_add(in_flight_, bytes);
}

bool LinkEstimator::may_send(std::int64_t bytes, std::int64_t allowance) const {
    if (records_.empty() || fits_window(bytes)) return true;
    if (allowance <= 0) return false;
    if (smoothed_queue_delay() > std::max(half_rtt(), config_.delay_floor)) return false;
    const auto rate = max_rate();
    const auto rtt = min_rtt();
    if (!rate || *rate <= 0 || !rtt) return false;
    return allowance >= sat_add(round_i64(static_cast<double>(in_flight_) * 1e6 / *rate), *rtt);
}

std::int64_t LinkEstimator::excess_in_flight() const {
    const double excess = static_cast<double>(in_flight_) - bdp().value_or(0.0);
    return round_i64(std::max(0.0, excess));
}

std::optional<double> LinkEstimator::peak_rate(bool pressured) const {
    if (rate_samples_.empty() || max_filter_.empty()) return std::nullopt;
    if (pressured) return 1.25 * *max_rate();
    return 2.0 * max_filter_.front().rate;
}

std::optional<std::int64_t> LinkEstimator::acked_within(std::int64_t now, std::int64_t span) const {
    std::optional<std::int64_t> sum;
    for (const auto& a : acked_bytes_)
        if (sat_sub(now, a.time) < span) sum = sat_add(sum.value_or(0), a.value);
    return sum;
}

std::optional<std::int64_t> LinkEstimator::drain_time(std::int64_t bytes, std::int64_t now, bool pressured) const {
    std::optional<double> rate;
    if (pressured) {
        // Under pressure only what actually arrived in the last second counts.
        if (const auto recent = acked_within(now, kSecond))
            rate = static_cast<double>(*recent);
        else
            rate = max_rate();
    } else {
        rate = max_rate();
        if (!max_filter_.empty()) rate = std::max(rate.value_or(max_filter_.front().rate), max_filter_.front().rate);
    }
    if (!rate || !(*rate > 0)) return std::nullopt;
    return round_i64(static_cast<double>(bytes) * 1e6 / *rate);
}

std::optional<std::int64_t> LinkEstimator::transmit_time(std::int64_t bytes) const {
    const auto rate = max_rate();
    if (!rate || !(*rate > 0)) return std::nullopt;
    return round_i64(static_cast<double>(bytes) * 1e6 / *rate);
}

std::int64_t LinkEstimator::transport_queue_delay(const TransportSample& t) const {
    std::int64_t delay = t.queue_delay;
    const auto rate = max_rate();
    if (!rate || !(*rate > 0)) return delay;
    // Bytes still queued in the transport, apart from the frame just handed to it.
    std::int64_t newest_bytes = 0;
    std::optional<std::int64_t> newest_time;
    for (const auto& r : records_) {
        if (!newest_time || r.sent_time >= *newest_time) {
            newest_time = r.sent_time;
            newest_bytes = r.bytes;
        }
    }
    const double waiting = static_cast<double>(std::max<std::int64_t>(0, sat_sub(t.queued_bytes, newest_bytes)));
    return sat_add(delay, round_i64(waiting * 1e6 / *rate));
}

std::int64_t LinkEstimator::acked_queue_delay() const {
    const auto rtt = min_rtt();
    if (!rtt) return 0;
    if (smoothed_delay_ && *smoothed_delay_ > static_cast<double>(*rtt))
        return round_i64(*smoothed_delay_ - static_cast<double>(*rtt));
    return 0;
}

std::int64_t LinkEstimator::smoothed_queue_delay() const {
    // The transport's figure is a snapshot taken at one acknowledgement: between frames the
    // connection's backlog swings from nothing to several frames, so a snapshot can miss most
    // of a wait that every frame goes through. The acknowledgements' delays hold that wait, so
    // the transport can only add to them (here and in `queue_delay`).
    if (const auto* t = fresh_transport()) return std::max(transport_queue_delay(*t), acked_queue_delay());
    return acked_queue_delay();
}

std::int64_t LinkEstimator::delay_span() const {
    return std::max(sat_mul(2, min_rtt().value_or(0)), kDelaySpanFloor);
}

std::optional<std::int64_t> LinkEstimator::drained_at() const {
    if (drained_ || !records_.empty() || !idle_since_) return std::nullopt;
    return sat_add(*idle_since_, delay_span());
}

void LinkEstimator::settle_drained(std::int64_t now) {
    const auto at = drained_at();
    if (!at || now < *at) return;
    drained_ = true;
    latest_ = std::max(latest_, now);
    // Nothing of ours waits on the path: the delay is the bare round trip again.
    delay_samples_.clear();
    if (const auto rtt = min_rtt()) smoothed_delay_ = static_cast<double>(*rtt);
    transport_.reset();
}

std::int64_t LinkEstimator::acked_recent_delay() const {
    const auto rtt = min_rtt();
    if (!rtt || delay_samples_.empty()) return 0;
    const std::int64_t span = delay_span();
    const std::int64_t newest = delay_samples_.back().time;
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::size_t seen = 0;
    for (auto it = delay_samples_.rbegin(); it != delay_samples_.rend(); ++it, ++seen) {
        if (seen >= 3 && sat_sub(newest, it->time) > span) break;
        low = std::min(low, it->value);
    }
    return std::max<std::int64_t>(0, sat_sub(low, *rtt));
}

std::int64_t LinkEstimator::queue_delay() const {
    if (const auto* t = fresh_transport()) return std::max(transport_queue_delay(*t), acked_recent_delay());
    return acked_recent_delay();
}

bool LinkEstimator::is_congested() const { return queue_delay() > std::max(half_rtt(), config_.delay_floor); }

bool LinkEstimator::is_congested_smoothed() const {
    return smoothed_queue_delay() > std::max(half_rtt(), config_.delay_floor);
}

std::optional<GrowthStall> LinkEstimator::growth_stalled(std::int64_t now) const {
    if (!growth_time_ || !warm_) return std::nullopt;
    const auto rtt = min_rtt();
    const std::int64_t limit =
        rtt ? std::clamp(sat_mul(3, *rtt), std::int64_t{300'000}, std::int64_t{1'000'000}) : 300'000;
    const std::int64_t since = sat_sub(now, *growth_time_);
    return GrowthStall{since > limit, since};
}

}  // namespace zanur::ratectl

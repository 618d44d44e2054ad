#include "ratectl/link_sim.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zanur::test {

LinkSim::LinkSim(SimConfig config)
    : cfg_(std::move(config)), send_window_(cfg_.send_rate_window), busy_window_(cfg_.busy_window) {
    gov_.configure(cfg_.kind, cfg_.governor);
}

double LinkSim::bottleneck_at(std::int64_t t) const {
    double rate = cfg_.bottleneck.front().bits_per_second;
    for (const auto& s : cfg_.bottleneck)
        if (s.at <= t) rate = s.bits_per_second;
    return rate;
}

const SimSample& LinkSim::at(std::int64_t t) const {
    auto it = std::upper_bound(samples_.begin(), samples_.end(), t,
                               [](std::int64_t v, const SimSample& s) { return v < s.time; });
    if (it == samples_.begin()) throw std::out_of_range("no sample yet");
    return *std::prev(it);
}

std::int64_t LinkSim::frame_interval() const {
    const auto fps = gov_.active_rung().fps;
    return 1'000'000 / std::max<std::uint32_t>(fps, 1);
}

// The bottleneck serves frames in order at the rate in force when each one starts.
std::int64_t LinkSim::transmit(std::int64_t now, std::int64_t bytes) {
    const std::int64_t start = std::max(now, link_free_at_);
    const double rate = bottleneck_at(start);
    const auto service = static_cast<std::int64_t>(std::ceil(static_cast<double>(bytes) * 8e6 / rate));
    link_free_at_ = start + service;
    return link_free_at_ + cfg_.base_rtt;
}

void LinkSim::produce_frame(std::int64_t now) {
    std::int64_t bytes;
    if (cfg_.video) {
        const double per_frame = static_cast<double>(gov_.output()) / 8.0 / gov_.active_rung().fps;
        bytes = static_cast<std::int64_t>(per_frame * cfg_.encoder_overshoot);
    } else {
        // Coarser levels make tiles smaller: JPEG quality 80 → 40, then 16-bit colour.
        static constexpr double kShare[] = {1.0, 0.8, 0.65, 0.55, 0.4};
        bytes = static_cast<std::int64_t>(static_cast<double>(cfg_.tile_frame_bytes) * kShare[std::min<std::uint64_t>(gov_.level(), 4)]);
    }
    bytes = std::max<std::int64_t>(bytes, 1);
    // In video the session measures what the encoders produce, queued or not.
    if (cfg_.video) send_window_.push(static_cast<std::uint64_t>(bytes), now);
    session_queue_.push_back({next_id_++, bytes, now});
}

void LinkSim::pump(std::int64_t now) {
    while (!session_queue_.empty()) {
        if (!est_.fits_window(session_queue_.front().bytes)) {
            // As the session does at its window test: records that will not be answered go,
            // then the window is asked again.
            if (est_.expire_records(now) + est_.forget_lost(now) > 0) continue;
            break;
        }
        const Queued q = session_queue_.front();
        session_queue_.pop_front();
        const bool app_limited = session_queue_.empty();
        est_.on_frame_sent(q.id, q.bytes, now, app_limited);
        // The whole frame is handed to the path at once: it leaves the host now.
        est_.mark_frame(q.id, now);
        send_times_.push_back(now);
        if (!cfg_.video) send_window_.push(static_cast<std::uint64_t>(q.bytes), now);
        busy_window_.push(static_cast<std::uint64_t>(q.bytes), now);
        const std::int64_t wait = std::max<std::int64_t>(0, link_free_at_ - now);
        in_flight_.push_back({q.id, transmit(now, q.bytes), wait});
        ++frames_sent_;
    }
}

void LinkSim::on_ack(const InFlight& f) {
    const std::int64_t now = f.ack_at;
    est_.on_frame_acked(f.id, now, 0);

    std::int64_t queued = 0;
    for (const auto& q : session_queue_) queued += q.bytes;
    if (cfg_.transport_samples) {
        // What the frame just acknowledged waited at the bottleneck stands in for the
        // transport's smoothed minus minimum round trip.
        est_.set_transport_sample(f.queued_for, cfg_.base_rtt, queued, now);
    }
    ratectl::GovernorInput in;
    const auto rate = send_window_.rate(now);
    in.rate_valid = rate.has_value();
    in.send_rate = rate.value_or(0) * 8;
    in.drain_time = queued > 0 ? est_.drain_time(queued, now, gov_.pressure()).value_or(0) : 0;
    in.frame_width = cfg_.frame_width;
    in.busy = busy_window_.sum(now) > 500'000;

    if (cfg_.kind == ratectl::LadderKind::QuicDirect) {
        const auto rtt = est_.min_rtt();
        gov_.set_top_rung_allowed(rtt && *rtt < 40'000);
    }
    gov_.set_video(cfg_.video);
    gov_.set_levels_enabled(cfg_.levels_enabled);
    gov_.set_maximum_bitrate(cfg_.video ? cfg_.max_bitrate : 1'000'000'000);
    const auto hold_before = gov_.hold();
    gov_.update(now, est_, in);
    if (gov_.hold() != hold_before) hold_changes_.push_back({now, gov_.hold()});
    est_.set_gain_mode(cfg_.video ? (gov_.pressure() ? ratectl::GainMode::Low : ratectl::GainMode::High)
                                  : ratectl::GainMode::Adaptive);

    const double peak = est_.max_rate().value_or(0);
    const std::int64_t wait = std::max<std::int64_t>(0, link_free_at_ - now);
    samples_.push_back({now, peak * 8, gov_.output(), gov_.target(), gov_.rung(), gov_.level(), gov_.hold(),
                        gov_.pressure(), wait, queued});
    pump(now);
}

void LinkSim::run_until(std::int64_t end) {
    while (true) {
        const std::int64_t next_ack = in_flight_.empty() ? end : in_flight_.front().ack_at;
        const std::int64_t next = std::min({next_ack, next_frame_at_, end});
        if (next >= end && next_ack >= end && next_frame_at_ >= end) break;
        now_ = next;
        if (!in_flight_.empty() && in_flight_.front().ack_at == next) {
            const InFlight f = in_flight_.front();
            in_flight_.pop_front();
            if (cfg_.acks_lost && f.ack_at >= cfg_.acks_lost->first && f.ack_at < cfg_.acks_lost->second) continue;
            on_ack(f);
            continue;
        }
        produce_frame(now_);
        pump(now_);
        next_frame_at_ = now_ + frame_interval();
    }
    now_ = end;
}

}  // namespace zanur::test

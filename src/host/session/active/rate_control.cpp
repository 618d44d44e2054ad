#include "host/session/active/rate_control.hpp"

#include "link/link_connection.hpp"

#include <algorithm>
#include <numeric>

#include "host/session/active/active_state.hpp"
#include "host/session/active/frame_timing.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/rate_control_rules.hpp"
#include "host/session/active/video_backoff.hpp"
#include "host/session/active/video_overlay.hpp"
#include "host/session/active/video_path.hpp"

namespace zanur::host::session::active {

namespace {

constexpr std::int64_t ACK_LOOKBACK_US = 60'000;
constexpr std::int64_t BUSY_BLOCKED_US = 500'000;
constexpr std::int64_t ACK_STALL_US = 1'000'000;

ratectl::EstimatorConfig estimator_settings() {
    ratectl::EstimatorConfig c;
    c.min_window = 65'536;
    c.min_rate_span = 1'000'000;
    c.filter_window = 10'000'000;
    c.delay_floor = 30'000;
    c.record_expiry = 8'000'000;
    return c;
}

std::optional<double> mean_kib(const std::deque<std::int64_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    return std::accumulate(bytes.begin(), bytes.end(), 0.0) / double(bytes.size()) / 1024.0;
}

}  // namespace

RateControl::RateControl(const session::TransportRecord& transport) : estimator(estimator_settings()) {
    const GovernorStart start = governor_start(transport.relayed != 0, transport.lan != 0, transport.link != nullptr);
    governor.configure(start.kind, start.config);
}

std::int64_t host_delay(const active::ActiveSession& s, std::int64_t t, std::int64_t lower_bound) {
    if (!s.rate.arrival.expected_us) return 0;
    std::int64_t delay = std::max<std::int64_t>(0, t - std::int64_t(*s.rate.arrival.expected_us));
    for (const auto& sample : s.rate.arrival.samples)
        if (std::int64_t(sample.time_us) >= lower_bound) delay = std::max(delay, std::int64_t(sample.lateness_us));
    return delay;
}

void keep_arrival_tick(active::ActiveSession& s, std::chrono::steady_clock::time_point now) {
    RateControl& r = s.rate;
    if (r.estimator.in_flight() > 0 || r.estimator_blocked) {
        r.arrival_quiet_since.reset();
        if (!r.arrival_resting) return;
        // The first arrival after the rest is on time by definition, as the first one of the session.
        r.arrival_resting = false;
        r.arrival.next_deadline = now + std::chrono::milliseconds(10);
        r.arrival.expected_us = static_cast<std::uint64_t>(active::session_us(s, now)) + 10'000;
        return;
    }
    if (r.arrival_resting) return;
    if (!r.arrival_quiet_since) r.arrival_quiet_since = now;
    if (now - *r.arrival_quiet_since < std::chrono::microseconds(ACK_LOOKBACK_US)) return;
    r.arrival_resting = true;
    // A resting tick is not late: nothing is expected of it.
    r.arrival.expected_us.reset();
}

std::optional<std::chrono::steady_clock::time_point> arrival_tick_deadline(const active::ActiveSession& s) {
    if (s.rate.arrival_resting) return std::nullopt;
    return s.rate.arrival.next_deadline;
}

bool ack_stalled(const active::ActiveSession& s, std::int64_t now_us) {
    if (s.rate.estimator.in_flight() <= 0) return false;
    const auto last = s.rate.estimator.delivered_time();
    if (!last) return false;
    return now_us - *last > ACK_STALL_US;
}

bool link_congested(const active::ActiveSession& s, std::int64_t blocked_us, std::int64_t now_us) {
    return s.rate.estimator.is_congested() || (blocked_us > BUSY_BLOCKED_US && ack_stalled(s, now_us));
}

void account_blocked(active::ActiveSession& s, std::int64_t now_us) {
    if (!s.rate.estimator_blocked) return;
    const std::int64_t since = active::session_us(s, *s.rate.estimator_blocked);
    s.rate.estimator_blocked.reset();
    const std::int64_t blocked = now_us - since - host_delay(s, now_us, since);
    if (blocked > 0 && s.rate.estimator.warm()) s.rate.blocked_time.push(std::uint64_t(blocked), now_us);
}

namespace {

// Whether an idle link is still held congested by the estimator or the governor.
bool held_congested(const active::ActiveSession& s) {
    return s.rate.estimator.is_congested() || s.rate.estimator.is_congested_smoothed() || s.rate.governor.pressure();
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> drained_link_deadline(const active::ActiveSession& s) {
    const auto at = s.rate.estimator.drained_at();
    if (!at || !held_congested(s)) return std::nullopt;
    return s.start + std::chrono::microseconds(*at);
}

void settle_drained_link(active::ActiveSession& s, std::int64_t now_us) {
    const auto at = s.rate.estimator.drained_at();
    if (!at || *at > now_us) return;
    const bool held = held_congested(s);
    s.rate.estimator.settle_drained(now_us);
    if (held) governor_step(s, now_us);
}

std::size_t forget_unanswered(active::ActiveSession& s, std::int64_t now_us) {
    return s.rate.estimator.expire_records(now_us) + s.rate.estimator.forget_lost(now_us);
}

std::optional<std::chrono::steady_clock::time_point> unanswered_deadline(const active::ActiveSession& s) {
    const auto at = s.rate.estimator.unanswered_deadline();
    if (!at) return std::nullopt;
    return s.start + std::chrono::microseconds(*at);
}

void on_frame_ack(active::ActiveSession& s, std::uint32_t frame_id, std::chrono::steady_clock::time_point at) {
    const std::int64_t now = active::session_us(s, at);
    const std::int64_t allowance = host_delay(s, now, now - ACK_LOOKBACK_US);
    const bool probe = active::take_probe_answer(s.video.overlay, frame_id);
    if (s.rate.estimator.on_frame_acked(frame_id, now, allowance)) governor_step(s, now, probe);
    account_blocked(s, now);
}

void governor_step(active::ActiveSession& s, std::int64_t now, bool probe_answer) {
    // A QUIC link feeds its loss history and the transport's view of the path.
    if (s.transport.link) {
        link::LinkConnection& connection = *s.transport.link;
        const link::LinkStats stats = connection.quic_stats();
        sample_loss(s.rate.loss, now, stats.packets_sent, stats.packets_lost);
        const auto us = [](std::chrono::nanoseconds d) { return std::int64_t(d.count() / 1000); };
        // Data the connection holds back (its pacer) waits as much as data queued before it.
        const std::uint64_t queued = connection.queued_bytes(0) + connection.queued_bytes(1) + stats.unsent_bytes;
        s.rate.estimator.set_transport_sample(us(stats.rtt) - us(stats.min_rtt), us(stats.min_rtt),
                                              std::int64_t(std::min<std::uint64_t>(queued, INT64_MAX)), now);
    }
    const std::int64_t blocked = std::int64_t(s.rate.blocked_time.sum(now));
    const bool video = s.video.active;
    // In video mode the governor's own verdict stands for the link.
    const bool congested = video && active::ADAPTIVE_RATE_CONTROL ? s.rate.governor.pressure()
                                                                  : link_congested(s, blocked, now);

    const Pacing pacing = pacing_for(s.rate.estimator.peak_rate(congested), s.transport.relay_allowance);
    s.outgoing.set_pacing(pacing.enabled, pacing.rate);
    if (!active::ADAPTIVE_RATE_CONTROL) return;

    const PathKind path = s.transport.lan ? PathKind::Lan : (s.transport.link ? PathKind::QuicDirect : PathKind::TcpDirect);
    const bool slow_quic = slow_quic_link(path, s.transport.relayed != 0, s.rate.estimator.min_rtt(), s.rate.loss.loss_mode);
    std::int64_t cap = bitrate_cap(video, s.image.quality, s.transport.relayed != 0, path, slow_quic);
    if (s.transport.relay_allowance)
        cap = std::min<std::int64_t>(cap, std::int64_t(std::min<std::uint64_t>(*s.transport.relay_allowance, INT64_MAX)));
    // The fastest rung asks more of a path than a slow or lossy direct QUIC link gives.
    s.rate.governor.set_top_rung_allowed(!slow_quic);
    s.rate.governor.set_video(video);
    s.rate.governor.set_levels_enabled(s.image.tile_mode);
    s.rate.governor.set_session_cap(s.transport.relay_allowance
                                   ? std::optional<std::int64_t>(std::int64_t(
                                         std::min<std::uint64_t>(*s.transport.relay_allowance, INT64_MAX)))
                                   : std::nullopt);
    if (s.rate.governor.maximum_bitrate() != cap) s.rate.governor.set_maximum_bitrate(cap);

    const Instant at = s.start + std::chrono::microseconds(now);
    const auto g = active::target_geometry(s);
    auto measured = measured_image_rate(g.fps, mean_kib(s.image.tile_mode ? s.image.stats.tile_frame_sizes : s.image.stats.frame_sizes));
    // The time the queued access units need at the link's delivered rate.
    std::optional<std::int64_t> queued_video;
    if (video) {
        const auto bytes_per_second = s.video.sent_bytes.rate(now);
        measured = bytes_per_second ? std::optional<double>(*bytes_per_second * 8.0) : std::nullopt;
        queued_video = active::delivered_rate(s, at);
    }
    ratectl::GovernorInput in;
    in.rate_valid = measured.has_value();
    in.send_rate = measured.value_or(0);
    in.drain_time = queued_video.value_or(0);
    in.frame_width = video ? s.video.last_source_width : s.image.last_source_width;
    in.busy = blocked > BUSY_BLOCKED_US;
    in.idle_probe = probe_answer;
    const bool changed = s.rate.governor.update(now, s.rate.estimator, in);
    s.rate.estimator.set_gain_mode(gain_mode_for(video, s.rate.governor.pressure()));

    if (!video && !s.video.hold.on()) {
        if (changed) active::announce_frame_size(s);
        return;
    }
    const std::int64_t refresh = active::video_refresh_bitrate(s);
    const bool refresh_crossed = (refresh > 0) != (s.video.refresh_bitrate > 0);
    s.video.refresh_bitrate = refresh;
    bool flipped = false;
    if (!video) {
        s.video.hold = active::new_video_hold();
        active::configure_video(s, at);
    } else {
        flipped = s.video.hold.feed(now, queued_video.has_value(), queued_video.value_or(0), s.rate.governor.pressure());
    }
    if (changed || flipped || refresh_crossed) active::configure_video(s, at);
}

}  // namespace zanur::host::session::active

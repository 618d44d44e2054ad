#include "host/session/active/rate_control.hpp"

#include <algorithm>
#include <numeric>

#include "host/session/active/active_state.hpp"
#include "host/session/active/frame_timing.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/rate_control_rules.hpp"

namespace zanur::host::session::active {

namespace {

constexpr std::int64_t ACK_LOOKBACK_US = 60'000;
constexpr std::int64_t BUSY_BLOCKED_US = 500'000;
constexpr std::int64_t ACK_STALL_US = 1'000'000;

std::optional<double> mean_kib(const std::deque<std::int64_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    return std::accumulate(bytes.begin(), bytes.end(), 0.0) / double(bytes.size()) / 1024.0;
}

}  // namespace

std::int64_t host_delay(const active::ActiveSession& s, std::int64_t t, std::int64_t lower_bound) {
    if (!s.arrival.expected_us) return 0;
    std::int64_t delay = std::max<std::int64_t>(0, t - std::int64_t(*s.arrival.expected_us));
    for (const auto& sample : s.arrival.samples)
        if (std::int64_t(sample.time_us) >= lower_bound) delay = std::max(delay, std::int64_t(sample.lateness_us));
    return delay;
}

bool ack_stalled(const active::ActiveSession& s, std::int64_t now_us) {
    if (s.estimator.in_flight() <= 0) return false;
    const auto last = s.estimator.delivered_time();
    if (!last) return false;
    return now_us - *last > ACK_STALL_US;
}

void account_blocked(active::ActiveSession& s, std::int64_t now_us) {
    if (!s.timers.estimator_blocked) return;
    const std::int64_t since = active::session_us(s, *s.timers.estimator_blocked);
    s.timers.estimator_blocked.reset();
    const std::int64_t blocked = now_us - since - host_delay(s, now_us, since);
    if (blocked > 0 && s.estimator.warm()) s.blocked_time.push(std::uint64_t(blocked), now_us);
}

void on_frame_ack(active::ActiveSession& s, std::uint32_t frame_id) {
    const std::int64_t now = active::session_us(s, std::chrono::steady_clock::now());
    const std::int64_t allowance = host_delay(s, now, now - ACK_LOOKBACK_US);
    if (s.video_timing.awaited_frame == frame_id) s.video_timing.awaited_frame.reset();
    if (s.estimator.on_frame_acked(frame_id, now, allowance)) governor_step(s, now);
    account_blocked(s, active::session_us(s, std::chrono::steady_clock::now()));
}

void governor_step(active::ActiveSession& s, std::int64_t now) {
    // A QUIC link would feed its loss history and transport statistics here; sessions on this
    // host run over TCP.
    const std::int64_t blocked = std::int64_t(s.blocked_time.sum(now));
    const bool video = s.video.on;
    bool congested = false;
    if (video && active::ADAPTIVE_RATE_CONTROL)
        congested = s.governor.pressure();
    else
        congested = s.estimator.is_congested() || (blocked > BUSY_BLOCKED_US && ack_stalled(s, now));

    const Pacing pacing = pacing_for(s.estimator.peak_rate(congested), s.transport.relay_allowance);
    s.outgoing.set_pacing(pacing.enabled, pacing.rate);
    if (!active::ADAPTIVE_RATE_CONTROL) return;

    const PathKind path = s.transport.lan ? PathKind::Lan : (s.transport.link ? PathKind::QuicDirect : PathKind::TcpDirect);
    std::int64_t cap = bitrate_cap(video, s.image.quality, s.transport.relayed != 0, path, false);
    if (s.transport.relay_allowance)
        cap = std::min<std::int64_t>(cap, std::int64_t(std::min<std::uint64_t>(*s.transport.relay_allowance, INT64_MAX)));
    s.governor.set_top_rung_allowed(true);
    s.governor.set_video(video);
    s.governor.set_levels_enabled(s.image.tile_mode);
    s.governor.set_session_cap(s.transport.relay_allowance
                                   ? std::optional<std::int64_t>(std::int64_t(
                                         std::min<std::uint64_t>(*s.transport.relay_allowance, INT64_MAX)))
                                   : std::nullopt);
    if (s.governor.maximum_bitrate() != cap) s.governor.set_maximum_bitrate(cap);

    const auto g = active::target_geometry(s);
    const auto measured = measured_image_rate(g.fps, mean_kib(s.image.tile_mode ? s.stats.tile_frame_sizes : s.stats.frame_sizes));
    ratectl::GovernorInput in;
    in.rate_valid = !video && measured.has_value();
    in.send_rate = measured.value_or(0);
    in.drain_time = 0;
    in.frame_width = s.image.last_source_width;
    in.busy = blocked > BUSY_BLOCKED_US;
    const bool changed = s.governor.update(now, s.estimator, in);
    s.congestion_hint = video ? std::uint8_t(s.governor.pressure() ? 1 : 0) : 2;

    if (!video && !s.video_timing.hold.on()) {
        if (changed) active::announce_frame_size(s);
        return;
    }
    // The video path's reconfiguration is not part of this host.
}

}  // namespace zanur::host::session::active

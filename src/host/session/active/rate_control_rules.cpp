#include "host/session/active/rate_control_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zanur::host::session::active {

void LossTracker::sample(std::int64_t now_us, std::uint64_t sent_packets, std::uint64_t lost_packets) {
    if (!started) {
        started = true;
        last_sample_us = now_us;
        sent = sent_packets;
        lost = lost_packets;
        return;
    }
    const std::uint64_t sent_delta = sent_packets > sent ? sent_packets - sent : 0;
    if (now_us - last_sample_us < 2'000'000 || sent_delta < 200) return;
    const std::uint64_t lost_delta = lost_packets > lost ? lost_packets - lost : 0;
    const double ratio = double(lost_delta) / double(sent_delta);
    last_ratio = ratio;
    last_sample_us = now_us;
    sent = sent_packets;
    lost = lost_packets;
    if (!in_loss) {
        if (lost_delta >= 8 && ratio > 0.02) {
            in_loss = true;
            calm = 0;
            // Loss coming back within 15 minutes of the last recovery asks for a longer calm.
            level = last_exit_us && now_us - *last_exit_us < 900'000'000 ? std::uint8_t(std::min(level + 1, 4)) : 0;
        }
        return;
    }
    if (ratio <= 0.005) {
        if (calm < 255) ++calm;
        if (calm >= (3u << std::min<unsigned>(level, 4))) {
            in_loss = false;
            calm = 0;
            last_exit_us = now_us;
        }
    } else {
        calm = 0;
    }
}

std::int64_t bitrate_cap(bool video, vexo::messages::QualityMode mode, bool relayed, PathKind path, bool slow_quic) {
    if (!video) return 1'000'000'000;
    if (relayed) return 1'000'000;
    switch (mode) {
        case vexo::messages::QualityMode::Speed: return 4'000'000;
        case vexo::messages::QualityMode::Balanced: return 6'000'000;
        case vexo::messages::QualityMode::DataSaver: return 1'200'000;
        default: break;
    }
    switch (path) {
        case PathKind::Lan: return 16'000'000;
        case PathKind::QuicDirect: return slow_quic ? 8'000'000 : 12'000'000;
        default: return 8'000'000;
    }
}

Pacing pacing_for(std::optional<double> peak_rate, std::optional<std::uint64_t> relay_allowance) {
    if (!peak_rate) return {};
    if (relay_allowance) return {true, std::min(*peak_rate, double(*relay_allowance) * 0.125)};
    return {true, *peak_rate};
}

std::int64_t refresh_bitrate(const RefreshInputs& in, std::int64_t target) {
    if (!in.video) return 0;
    if (!in.adaptive) return target >= 1'500'000 ? target : 0;
    if (in.backoff_hold) return 0;
    if (!in.governor_video || in.congested || in.video_hold) return 0;
    const double r = std::round(in.current_bitrate);
    std::int64_t g = 0;
    if (std::isnan(r) || r <= 0) g = 0;
    else if (r >= 9.2e18) g = std::numeric_limits<std::int64_t>::max();
    else g = std::int64_t(r);
    return g >= 1'500'000 && !in.change_hold ? std::min(target, g) : 0;
}

std::optional<double> measured_image_rate(std::uint32_t fps, std::optional<double> mean_kib) {
    if (!mean_kib) return std::nullopt;
    return double(fps) * *mean_kib * 1024.0 * 8.0;
}

}  // namespace zanur::host::session::active

#include "host/session/active/rate_control_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zanur::host::session::active {

namespace {

constexpr std::int64_t SLOW_QUIC_RTT_US = 40'000;

}  // namespace

GovernorStart governor_start(bool relayed, bool lan, bool quic) {
    GovernorStart out;
    out.kind = ratectl::ladder_kind_for(relayed, lan, quic);
    out.config.base_hold = 3'000'000;
    out.config.change_hold = 1'500'000;
    if (relayed) {
        out.config.start_rung = 1;
        out.config.start_bitrate = 1'000'000;
    } else if (out.kind == ratectl::LadderKind::QuicDirect) {
        out.config.start_rung = 1;
    }
    return out;
}

bool slow_quic_link(PathKind path, bool relayed, std::optional<std::int64_t> min_rtt_us, bool loss_mode) {
    if (path != PathKind::QuicDirect || relayed) return false;
    return !min_rtt_us || *min_rtt_us >= SLOW_QUIC_RTT_US || loss_mode;
}

ratectl::GainMode gain_mode_for(bool video, bool congested) {
    if (!video) return ratectl::GainMode::Adaptive;
    return congested ? ratectl::GainMode::Low : ratectl::GainMode::High;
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

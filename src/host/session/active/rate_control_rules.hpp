// Rate-control rules that need no session (the loss history of a QUIC link has its own file,
// quic_loss.hpp): the bitrate cap by quality mode and path, the pacing rate, the refresh bitrate of
// settled tiles during video, and the measured send rate of the image path.
#pragma once

#include <cstdint>
#include <optional>

#include "ratectl/link_estimator.hpp"
#include "ratectl/quality_mode.hpp"
#include "ratectl/rate_governor.hpp"

namespace zanur::host::session::active {

enum class PathKind : std::uint8_t { TcpDirect, Lan, QuicDirect };

// The governor's ladder and starting point for a connection. A relayed connection starts one
// rung down at 1 Mbit/s; a direct QUIC connection one rung down too, at 8 Mbit/s like direct
// TCP, since its top rate is for a path it has measured, not a guess to start from.
struct GovernorStart {
    ratectl::LadderKind kind = ratectl::LadderKind::Standard;
    ratectl::GovernorConfig config;
};
GovernorStart governor_start(bool relayed, bool lan, bool quic);

// A direct (not LAN, not relayed) QUIC link whose minimum round trip is unknown or 40 ms and
// more, or that is losing packets. It gets a lower video cap and never the fastest rung.
bool slow_quic_link(PathKind path, bool relayed, std::optional<std::int64_t> min_rtt_us, bool loss_mode);

// How far the estimator opens its window after a governor step: in video mode by the governor's
// congestion verdict (narrow while congested), otherwise by the estimator's own delay.
ratectl::GainMode gain_mode_for(bool video, bool congested);

// bit/s; 1,000,000,000 without video.
std::int64_t bitrate_cap(bool video, vexo::messages::QualityMode mode, bool relayed, PathKind path, bool slow_quic);

struct Pacing {
    bool enabled = false;
    double rate = 0;  // bytes/s
    friend bool operator==(const Pacing&, const Pacing&) = default;
};

// The estimator's peak rate, held under the relay's allowance (bit/s) when there is one.
Pacing pacing_for(std::optional<double> peak_rate, std::optional<std::uint64_t> relay_allowance);

struct RefreshInputs {
    bool video = false;
    bool adaptive = true;
    bool backoff_hold = false;
    bool governor_video = false;
    bool congested = false;
    bool video_hold = false;
    double current_bitrate = 0;
    bool change_hold = false;  // the governor's step-change hold withholds the refresh
};

// The bitrate for the lossless refresh of settled tiles during video, given the video target t.
std::int64_t refresh_bitrate(const RefreshInputs& in, std::int64_t target);

// Image path send rate, bit/s: fps × mean frame size (KiB) × 1024 × 8; none without frames.
std::optional<double> measured_image_rate(std::uint32_t fps, std::optional<double> mean_kib);

}  // namespace zanur::host::session::active

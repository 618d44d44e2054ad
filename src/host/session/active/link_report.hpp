// The link report the controller can ask for once a second: the governor's step and what it
// means, the target and delivered rates, the queueing time, congestion, JPEG quality and cap.
#pragma once

#include <cstdint>
#include <optional>

#include "vexo/messages/control.hpp"
#include "ratectl/rate_governor.hpp"

namespace zanur::host::session::active {

struct ActiveSession;

struct LinkReportInputs {
    bool video = false;
    std::uint64_t step = 0;
    ratectl::Rung rung{};
    double current_bitrate = 0;           // bit/s, image mode
    std::int64_t video_target = 0;        // bit/s, video mode
    std::optional<double> largest_sample; // bytes/s
    std::int64_t queue_us = 0;            // already summed by mode
    bool congested = false;
    std::optional<std::uint8_t> jpeg;     // tile mode only
    std::optional<std::uint64_t> relay_allowance;  // bit/s
};

vexo::messages::LinkReport build_link_report(const LinkReportInputs& in);

// Queues one link report and schedules the next a second later.
void send_link_report(active::ActiveSession& s, std::chrono::steady_clock::time_point now);

}  // namespace zanur::host::session::active

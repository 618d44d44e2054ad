#include "host/session/active/link_report.hpp"

#include <algorithm>
#include <chrono>

#include "host/session/active/active_state.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/video_backoff.hpp"
#include "host/session/active/video_path.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

#include <cmath>
#include <limits>

namespace zanur::host::session::active {

namespace {

// round(x) as a non-negative integer; NaN and negatives give 0.
std::uint64_t non_negative(double x) {
    const double r = std::round(x);
    if (!(r > 0)) return 0;
    if (r >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(r);
}

}  // namespace

vexo::messages::LinkReport build_link_report(const LinkReportInputs& in) {
    vexo::messages::LinkReport r;
    r.level = in.step;
    r.fps = in.rung.fps;
    r.width = in.rung.width_limit >= 65'536 ? 0 : in.rung.width_limit;
    r.target = in.video ? (in.video_target > 0 ? std::uint64_t(in.video_target) / 1000 : 0)
                        : non_negative(in.current_bitrate) / 1000;
    if (in.largest_sample) r.delivered = non_negative(*in.largest_sample * 8.0 / 1000.0);
    r.queue = in.queue_us > 0 ? std::uint64_t(in.queue_us) / 1000 : 0;
    r.congested = in.congested;
    if (!in.video && in.jpeg) r.jpeg = *in.jpeg;
    if (in.relay_allowance) {
        // Reported in kbit/s; an allowance beyond the signed range reads as its largest value.
        const std::uint64_t a = std::min<std::uint64_t>(*in.relay_allowance, std::numeric_limits<std::int64_t>::max());
        r.cap = a / 1000;
    }
    return r;
}

void send_link_report(active::ActiveSession& s, std::chrono::steady_clock::time_point now) {
    const std::int64_t now_us = active::session_us(s, now);
    LinkReportInputs in;
    in.video = s.video.active;
    in.step = s.rate.governor.rung();
    in.rung = s.rate.governor.active_rung();
    in.current_bitrate = s.rate.governor.target();
    in.video_target = active::video_target_bitrate(s);
    for (const auto& sample : s.rate.estimator.rate_samples())
        if (!in.largest_sample || sample.rate > *in.largest_sample) in.largest_sample = sample.rate;
    if (in.video) {
        // In video the governor's verdict stands for the link, and what waits is the access
        // units at the delivered rate, plus the link's own queue while congested.
        in.congested = s.rate.governor.pressure();
        in.queue_us = active::delivered_rate(s, now).value_or(0);
        if (in.congested) in.queue_us += s.rate.estimator.queue_delay();
    } else {
        const std::int64_t blocked = std::int64_t(s.rate.blocked_time.sum(now_us));
        in.congested = link_congested(s, blocked, now_us);
        std::int64_t beyond = 0;
        const std::int64_t excess = s.rate.estimator.in_flight() - s.rate.estimator.window();
        if (excess > 0)
            if (auto peak = s.rate.estimator.peak_rate(false); peak && *peak > 0)
                beyond = std::llround(double(excess) / *peak * 1'000'000.0);
        in.queue_us = beyond + s.rate.estimator.queue_delay();
    }
    if (s.image.tile_mode)
        in.jpeg = active::tile_quality(active::ADAPTIVE_RATE_CONTROL, s.rate.governor.quality(), s.image.quality).second;
    in.relay_allowance = s.transport.relay_allowance;
    if (auto body = vexo::messages::encode_link_report(build_link_report(in)))
        (void)active::queue_message(s, static_cast<std::uint8_t>(vexo::messages::MessageCode::Control), *body);
    s.rate.link_report = now + std::chrono::seconds(1);
}

}  // namespace zanur::host::session::active

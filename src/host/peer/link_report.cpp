#include "host/peer/link_report.hpp"

#include <cmath>
#include <limits>

namespace zanur::rate {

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

}  // namespace zanur::rate
